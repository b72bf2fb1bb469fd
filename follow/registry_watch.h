// Noticing, without polling, that the registry file has changed and that
// whoever changed it is done: an inotify watch on its folder, since a change
// replaces the file by a rename, and an editor or a shell loop may rewrite it
// in place with several writes, which must not be read half-way. The file is
// found by the registry's own rule (RegistryFilePath), links followed.
//
// When the folder goes (removed or moved away), the nearest folder above it
// that exists is watched instead, for the path's folders coming back; each
// is watched in turn as it appears, and the registry's folder coming back
// counts as a change.
#pragma once

#include <limits.h>

#include "platform/posix/buffer.h"

class RegistryWatch {
public:
    RegistryWatch() = default;
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    // The descriptor to wait on; -1 with one line on standard error when the
    // file has no place or no folder above it can be watched.
    int Open();
    // Takes every pending event; true when the file changed and its writer is
    // done with it: renamed into place, closed after writing, removed, or its
    // folder came back.
    bool Drain();
    // True while the file is being written in place (modified since it was
    // last closed).
    bool IsBusy() const { return m_bBusy; }

private:
    // Watches the registry's folder when it is there (true when it has come
    // back), else the nearest folder above it.
    bool Rewatch();
    void ForgetAncestor();

    int m_fd = -1;
    int m_wdFolder = -1;    // the registry's folder
    int m_wdAncestor = -1;  // the nearest folder above it, while it is missing
    bool m_bBusy = false;
    Bytes m_folder;  // zero-terminated
    char m_szName[NAME_MAX + 1] = {};
};
