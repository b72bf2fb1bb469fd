// Libraries on POSIX: dlopen and dlsym. A bare file name is looked for
// beside the executable first, then where the loader would look
// (platform/posix/library_search.h: never the current folder), and only a
// whole shared object is loaded (platform/posix/elf_check.h): a file cut
// short would end the process with SIGBUS once mapped.
#include <dlfcn.h>

#include "platform/core.h"
#include "platform/posix/buffer.h"
#include "platform/posix/elf_check.h"
#include "platform/posix/library_search.h"
#include "platform/posix/utf.h"

namespace {

// Loads the file at pszPath when it is a whole shared object.
CoreLibrary Open(const char* pszPath)
{
    if (CheckLibraryFile(pszPath) != LIBRARY_WHOLE)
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
    if (memchr(name.Data(), '/', name.Size()) != nullptr)
        return Open(name.Chars());

    Bytes path;
    LibrarySearch found = FindLibraryBesideExecutable(name.Chars(), path);
    if (found == LIBRARY_NOT_FOUND)
        found = FindLibraryInLoaderPath(name.Chars(), path);
    return found == LIBRARY_FOUND ? Open(path.Chars()) : nullptr;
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
