// The check that every library loaded at run time passes before dlopen sees
// it. The loader maps a library's segments as its ELF headers describe them,
// and touching a mapped page that lies past the end of a shorter file (an
// interrupted copy, a full disk) ends the process with SIGBUS; so a file
// shorter than its ELF header, its program headers or any loadable segment
// says is refused. Only a regular file is taken: a FIFO or a device in a
// library's place is refused without being read, and without blocking.
//
// The file is checked, then loaded by its path. Between the two someone
// could put another file at that path; whoever can do that can give the
// program any code to run anyway, and no check helps when the very file is
// cut short while mapped.
#pragma once

// What the check found; LIBRARY_WHOLE is the only one that may be loaded.
enum LibraryCheck {
    LIBRARY_WHOLE,
    LIBRARY_MISSING,            // nothing at the path
    LIBRARY_UNREADABLE,         // it cannot be opened or read
    LIBRARY_NOT_REGULAR,        // a folder, a FIFO, a device
    LIBRARY_NOT_SHARED_OBJECT,  // not an ELF shared object of this process's class and byte order
    LIBRARY_SHORTER_THAN_HEADERS,
};

// Checks the file at pszPath (links followed).
LibraryCheck CheckLibraryFile(const char* pszPath);

// The outcome in words, for a diagnostic line ("cut short: shorter than its
// ELF headers say").
const char* DescribeLibraryCheck(LibraryCheck check);
