// One companion (pellarin-follow) runs per user: it holds a name in Linux's
// abstract socket namespace, which needs no folder and is let go by the
// kernel when the process ends, however it ends. The name is
//
//   "\0pellarin-follow/<effective uid>/<runtime folder>"
//
// where the runtime folder is XDG_RUNTIME_DIR's device and inode
// ("d<dev>i<ino>") when it names a folder, so that every spelling of one
// folder gives one name; else its text (empty when unset; hashed when too
// long). Companions with different runtime folders (parallel tests) do not
// meet. The holder listens on a stream socket under the name; connecting
// to it and asking for the peer's credentials tells who holds it. Nothing
// is sent.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// The name's address for this user and runtime folder (XDG_RUNTIME_DIR);
// answers its length for bind and connect.
socklen_t CompanionNameAddress(sockaddr_un* pAddress);
// The same for the runtime folder given (null: unset), as a process with
// that XDG_RUNTIME_DIR makes it.
socklen_t CompanionNameAddressFor(const char* pszRuntime, sockaddr_un* pAddress);

// Who holds the name: its process and user.
struct CompanionHolder {
    long nPid = 0;
    uid_t nUid = 0;
};
// True when someone holds the name, *pHolder then filled (nPid 0 when the
// holder is too busy to be asked); false when no one does.
bool FindCompanion(CompanionHolder* pHolder);
// The process of the companion that runs for this user: its id, 0 when none
// runs, -1 when one runs whose process could not be asked.
long CompanionProcess();
