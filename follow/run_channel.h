// The companion's ear for the runs of pellarin: each run that showed a level
// announces it (devices/panel/announce.h), and the companion learns presses
// from these announcements alone.
//
// The folder $XDG_RUNTIME_DIR/pellarin/, private to the user (made 0700 when
// absent; refused with one line when it is a link, not a folder, another
// user's, or open to group or others), holds:
//   follow.socket  a datagram socket, bound by the companion that holds the
//                  companion's name (companion_lock.h), so none other runs. A
//                  stale socket left by an earlier companion (a socket owned
//                  by this user) is replaced; anything else there is refused,
//                  never removed. Datagrams from another user (uid neither
//                  ours nor root's) are dropped, and so are malformed ones
//                  (said in one line the first time).
//   status         the companion's status (status_file.h), written through
//                  the folder opened and checked here.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "platform/posix/file.h"

enum class RunChannelState {
    kOpen,
    kNoPlace,  // no usable runtime folder or socket: said in one line; runs are not heard
};

class RunChannel {
public:
    RunChannel() = default;
    // Closes; removes the socket it bound.
    ~RunChannel();
    RunChannel(const RunChannel&) = delete;
    RunChannel& operator=(const RunChannel&) = delete;

    // Opens the folder and binds the socket; the caller holds the
    // companion's name.
    RunChannelState Open();
    // The socket to wait on; -1 when none.
    int Fd() const { return m_socket.Get(); }
    // The runtime folder, opened and checked; -1 when refused.
    int FolderFd() const { return m_folder.Get(); }
    // Hands every pending announcement to pfnRun; never blocks.
    void Drain(void (*pfnRun)(void* pContext, bool bExternalPower, int32_t nLevel), void* pContext);

private:
    // Says why in one line: "<folder> <what>", or "<folder>: <what>: <error>".
    RunChannelState Refuse(const char* pszFolder, const char* pszWhat, const char* pszError = nullptr);

    FileDescriptor m_folder;
    FileDescriptor m_socket;
    ino_t m_nSocketInode = 0;  // the socket file this companion bound
    bool m_bMalformedSaid = false;
    bool m_bStrangerSaid = false;
};
