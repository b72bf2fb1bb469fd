// Noticing, without polling, that the registry file has changed: an inotify
// watch on its folder, since a change replaces the file by a rename (and an
// editor may write it in place). The file is found by the registry's own
// rule (RegistryFilePath), links followed.
#pragma once

#include <limits.h>

class RegistryWatch {
public:
    ~RegistryWatch();
    // The descriptor to wait on; -1 with one line on standard error when the
    // file has no place or its folder cannot be watched.
    int Open();
    // Takes every pending event; true when one concerned the file.
    bool Drain();

private:
    int m_fd = -1;
    char m_szName[NAME_MAX + 1] = {};
};
