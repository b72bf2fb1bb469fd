#include "platform/posix/elf_check.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file.h"

namespace {

// This process's own ELF class and byte order: a library must match them.
#if __SIZEOF_POINTER__ == 8
const unsigned char ELF_CLASS = ELFCLASS64;
#else
const unsigned char ELF_CLASS = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const unsigned char ELF_DATA = ELFDATA2LSB;
#else
const unsigned char ELF_DATA = ELFDATA2MSB;
#endif

// Whether cb bytes from offset lie within a file of cbFile bytes.
bool WithinFile(uint64_t offset, uint64_t cb, uint64_t cbFile)
{
    return offset <= cbFile && cb <= cbFile - offset;
}

bool ReadAt(int fd, void* pv, size_t cb, uint64_t offset)
{
    return pread(fd, pv, cb, static_cast<off_t>(offset)) == static_cast<ssize_t>(cb);
}

// Checks the open regular file of cbFile bytes: its ELF header, its program
// header table and the file range of every loadable segment lie within it.
LibraryCheck CheckSharedObject(int fd, uint64_t cbFile)
{
    ElfW(Ehdr) header;
    // The magic first: a short file that is no ELF file at all says so.
    const size_t cbHeader = cbFile < sizeof(header) ? static_cast<size_t>(cbFile) : sizeof(header);
    if (cbHeader >= SELFMAG && !ReadAt(fd, &header, cbHeader, 0))
        return LIBRARY_UNREADABLE;
    if (cbHeader < SELFMAG || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return LIBRARY_NOT_SHARED_OBJECT;
    if (cbHeader < sizeof(header))
        return LIBRARY_SHORTER_THAN_HEADERS;
    if (header.e_ident[EI_CLASS] != ELF_CLASS || header.e_ident[EI_DATA] != ELF_DATA || header.e_type != ET_DYN ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return LIBRARY_NOT_SHARED_OBJECT;
    if (!WithinFile(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), cbFile))
        return LIBRARY_SHORTER_THAN_HEADERS;
    // The table a few entries at a time: a library has about ten.
    ElfW(Phdr) aSegments[16];
    for (unsigned iFirst = 0; iFirst < header.e_phnum; iFirst += 16) {
        const unsigned cSegments = header.e_phnum - iFirst < 16 ? header.e_phnum - iFirst : 16;
        if (!ReadAt(fd, aSegments, cSegments * sizeof(ElfW(Phdr)), header.e_phoff + iFirst * sizeof(ElfW(Phdr))))
            return LIBRARY_UNREADABLE;
        for (unsigned i = 0; i < cSegments; ++i) {
            if (aSegments[i].p_type == PT_LOAD && !WithinFile(aSegments[i].p_offset, aSegments[i].p_filesz, cbFile))
                return LIBRARY_SHORTER_THAN_HEADERS;
        }
    }
    return LIBRARY_WHOLE;
}

}  // namespace

LibraryCheck CheckLibraryFile(const char* pszPath)
{
    // A device node is never opened (opening some has effects), and a FIFO
    // put there since is opened without blocking and refused by its status.
    struct stat st;
    if (stat(pszPath, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LIBRARY_MISSING : LIBRARY_UNREADABLE;
    if (!S_ISREG(st.st_mode))
        return LIBRARY_NOT_REGULAR;
    const FileDescriptor file(open(pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen() || fstat(file.Get(), &st) != 0)
        return LIBRARY_UNREADABLE;
    if (!S_ISREG(st.st_mode))
        return LIBRARY_NOT_REGULAR;
    return CheckSharedObject(file.Get(), static_cast<uint64_t>(st.st_size));
}

const char* DescribeLibraryCheck(LibraryCheck check)
{
    switch (check) {
        case LIBRARY_WHOLE:
            return "a whole shared object";
        case LIBRARY_MISSING:
            return "not found";
        case LIBRARY_UNREADABLE:
            return "cannot be read";
        case LIBRARY_NOT_REGULAR:
            return "not a regular file";
        case LIBRARY_NOT_SHARED_OBJECT:
            return "not a shared object for this machine";
        case LIBRARY_SHORTER_THAN_HEADERS:
            return "cut short: shorter than its ELF headers say";
    }
    return "cannot be checked";
}
