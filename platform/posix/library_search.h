// Where a library named by a bare file name is found, looked for here rather
// than left to the loader, so that the file loaded is the file checked
// (platform/posix/elf_check.h). Linux-specific: the executable's folder
// comes from /proc/self/exe.
//
// The current folder is never searched: empty and relative LD_LIBRARY_PATH
// entries, which the loader would read as the current folder, are skipped.
// The loader's cache is not read: it lists only what ldconfig took in from
// the system's folders, which the loader's own search folders cover on
// Debian (/lib/<triplet>, /usr/lib/<triplet>, /lib, /usr/lib).
#pragma once

#include "platform/posix/buffer.h"

enum LibrarySearch {
    LIBRARY_NOT_FOUND,
    LIBRARY_FOUND,    // pathFound names a regular file
    LIBRARY_REFUSED,  // pathFound names something else (a folder, a FIFO): not loaded, and the search ends
};

// Looks for pszName in the running executable's own folder.
LibrarySearch FindLibraryBesideExecutable(const char* pszName, Bytes& pathFound);

// Looks for pszName where the loader would look for a bare name: the absolute
// folders of LD_LIBRARY_PATH, then the loader's own search folders.
LibrarySearch FindLibraryInLoaderPath(const char* pszName, Bytes& pathFound);
