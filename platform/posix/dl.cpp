// Libraries on POSIX: dlopen and dlsym. Linux-specific: the executable's
// folder comes from /proc/self/exe. A bare file name is looked for beside the
// executable first, then in the absolute folders of LD_LIBRARY_PATH, then
// in the dynamic loader's own search folders (the system's folders). The
// current folder is never searched: empty and relative LD_LIBRARY_PATH
// entries, which the loader would read as the current folder, are skipped.
// The loader's cache is not read: it lists only the system's libraries named
// lib*.so* (all that ldconfig takes in), never a device library.
//
// Only a regular file is loaded: a FIFO or a device in a searched place fails
// the load at once instead of blocking it. And only a whole ELF object of this
// process's class: the loader maps a library's segments as the headers
// describe them, and touching a mapped page that lies past the end of a
// shorter file (an interrupted copy, a full disk) ends the process with
// SIGBUS, so a file shorter than its ELF header, its program headers or any
// loadable segment says is refused before dlopen sees it.
//
// The file is checked through a descriptor, then loaded by its path. Between
// the two someone could put another file at that path; dlopen of
// /proc/self/fd/<n> would close that window but names the library after the
// descriptor, so a later load of another file under the same descriptor
// number would be answered with the earlier library. The window is accepted:
// whoever can replace the library there can give the program any code to run
// anyway, and no name helps when the very file is cut short while mapped.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core.h"
#include "platform/posix/buffer.h"
#include "platform/posix/file.h"
#include "platform/posix/utf.h"

namespace {

enum class Found { kNo, kYes, kRefused };

// Whether folder/name holds something to load; path is set to it.
Found LookIn(const char* pchFolder, size_t cchFolder, const Bytes& name, Bytes& path)
{
    path.Clear();
    path.Append(pchFolder, cchFolder);
    if (cchFolder == 0 || pchFolder[cchFolder - 1] != '/')
        path.Append('/');
    path.Append(name);
    struct stat st;
    if (stat(path.Terminate(), &st) != 0)
        return Found::kNo;
    return S_ISREG(st.st_mode) ? Found::kYes : Found::kRefused;
}

Found FindBesideExecutable(const Bytes& name, Bytes& path)
{
    char achExe[PATH_MAX];
    const ssize_t cch = readlink("/proc/self/exe", achExe, sizeof(achExe));
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(achExe))
        return Found::kNo;
    size_t cchDir = static_cast<size_t>(cch);
    while (cchDir > 0 && achExe[cchDir - 1] != '/')
        --cchDir;
    return cchDir > 0 ? LookIn(achExe, cchDir, name, path) : Found::kNo;
}

// Searches the absolute folders of a colon-separated list; empty and relative
// entries are skipped.
Found FindInList(const char* pszList, const Bytes& name, Bytes& path)
{
    while (pszList != nullptr) {
        const char* pszColon = strchr(pszList, ':');
        const size_t cch = pszColon != nullptr ? static_cast<size_t>(pszColon - pszList) : strlen(pszList);
        if (cch != 0 && pszList[0] == '/') {
            const Found found = LookIn(pszList, cch, name, path);
            if (found != Found::kNo)
                return found;
        }
        pszList = pszColon != nullptr ? pszColon + 1 : nullptr;
    }
    return Found::kNo;
}

// The loader's own search folders (without its cache), absolute ones only.
Found FindInLoaderFolders(const Bytes& name, Bytes& path)
{
    void* hSelf = dlopen(nullptr, RTLD_LAZY);
    if (hSelf == nullptr)
        return Found::kNo;
    Found found = Found::kNo;
    Dl_serinfo size;
    if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, &size) == 0) {
        Bytes buffer;
        Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(buffer.Grow(size.dls_size));
        *pInfo = size;
        if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, pInfo) == 0 && dlinfo(hSelf, RTLD_DI_SERINFO, pInfo) == 0) {
            for (unsigned i = 0; i < pInfo->dls_cnt && found == Found::kNo; ++i) {
                const char* pszFolder = pInfo->dls_serpath[i].dls_name;
                if (pszFolder[0] == '/')
                    found = LookIn(pszFolder, strlen(pszFolder), name, path);
            }
        }
    }
    dlclose(hSelf);
    return found;
}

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

// Whether the open file is a shared object of this process's class that is
// as long as its headers say: its ELF header, its program header table and
// the file range of every loadable segment lie within the file.
bool IsWholeSharedObject(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t cbFile = static_cast<uint64_t>(st.st_size);
    ElfW(Ehdr) header;
    if (!WithinFile(0, sizeof(header), cbFile) || !ReadAt(fd, &header, sizeof(header), 0))
        return false;
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELF_CLASS ||
        header.e_ident[EI_DATA] != ELF_DATA || header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)))
        return false;
    if (!WithinFile(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), cbFile))
        return false;
    // The table a few entries at a time: a library has about ten.
    ElfW(Phdr) aSegments[16];
    for (unsigned iFirst = 0; iFirst < header.e_phnum; iFirst += 16) {
        const unsigned cSegments = header.e_phnum - iFirst < 16 ? header.e_phnum - iFirst : 16;
        if (!ReadAt(fd, aSegments, cSegments * sizeof(ElfW(Phdr)), header.e_phoff + iFirst * sizeof(ElfW(Phdr))))
            return false;
        for (unsigned i = 0; i < cSegments; ++i) {
            if (aSegments[i].p_type == PT_LOAD && !WithinFile(aSegments[i].p_offset, aSegments[i].p_filesz, cbFile))
                return false;
        }
    }
    return true;
}

// Loads the regular file at pszPath when it is a whole shared object.
CoreLibrary Open(const char* pszPath)
{
    // Non-blocking: a FIFO put there since the search fails at once.
    FileDescriptor file(open(pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen() || !IsWholeSharedObject(file.Get()))
        return nullptr;
    // Lazy: entry points the library never calls are never looked up.
    return static_cast<CoreLibrary>(dlopen(pszPath, RTLD_LAZY | RTLD_LOCAL));
}

}  // namespace

CoreLibrary CoreLoadLibrary(const char16_t* pszFileName)
{
    Bytes name;
    AppendUtf8(name, pszFileName);
    if (name.Size() == 0 || memchr(name.Data(), 0, name.Size()) != nullptr)
        return nullptr;
    name.Terminate();
    if (memchr(name.Data(), '/', name.Size()) != nullptr)  // a device node is never opened: opening some has effects
        return IsRegularFile(name.Chars()) ? Open(name.Chars()) : nullptr;

    Bytes path;
    Found found = FindBesideExecutable(name, path);
    if (found == Found::kNo)
        found = FindInList(getenv("LD_LIBRARY_PATH"), name, path);
    // Nothing in the folders above: the loader's own folders, searched here
    // so that the file loaded is the file checked (and LD_LIBRARY_PATH's
    // unsafe entries, which the loader would read, stay skipped).
    if (found == Found::kNo)
        found = FindInLoaderFolders(name, path);
    return found == Found::kYes ? Open(path.Chars()) : nullptr;
}

CoreProc CoreGetProcAddress(CoreLibrary hLibrary, const char16_t* pszProcName)
{
    // Entry-point names are ASCII: no conversion and no allocation.
    char achName[128];
    size_t cch = 0;
    for (; pszProcName != nullptr && pszProcName[cch] != 0; ++cch) {
        if (pszProcName[cch] >= 0x80 || cch + 1 >= sizeof(achName))
            return nullptr;
        achName[cch] = static_cast<char>(pszProcName[cch]);
    }
    achName[cch] = 0;
    return hLibrary != nullptr ? reinterpret_cast<CoreProc>(dlsym(hLibrary, achName)) : nullptr;
}

int CoreFreeLibrary(CoreLibrary hLibrary)
{
    return hLibrary != nullptr && dlclose(hLibrary) == 0;
}
