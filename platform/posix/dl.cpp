// Libraries on POSIX: dlopen and dlsym. A bare file name is looked for
// beside the executable first, then along the dynamic loader's usual paths
// (LD_LIBRARY_PATH, the system's folders); the current folder is never
// searched unless the user names it in LD_LIBRARY_PATH.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "platform/core.h"
#include "platform/posix/utf.h"

static void* OpenLibrary(const Bytes& path)
{
    // Lazy: entry points the library never calls are never looked up.
    return dlopen(path.Chars(), RTLD_LAZY | RTLD_LOCAL);
}

// The library's path in the executable's own folder, when it exists there.
static bool FindBesideExecutable(const Bytes& name, Bytes& path)
{
    char achExe[PATH_MAX];
    const ssize_t cch = readlink("/proc/self/exe", achExe, sizeof(achExe));
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(achExe))
        return false;
    size_t cchDir = static_cast<size_t>(cch);
    while (cchDir > 0 && achExe[cchDir - 1] != '/')
        --cchDir;
    return cchDir > 0 && path.Append(achExe, cchDir) && path.Append(name) && path.Terminate() &&
           access(path.Chars(), F_OK) == 0;
}

CoreLibrary CoreLoadLibrary(const char16_t* pszFileName)
{
    Bytes name;
    if (!AppendUtf8(name, pszFileName) || !name.Terminate() || name.Size() == 0)
        return nullptr;
    if (memchr(name.Data(), '/', name.Size()) == nullptr) {
        Bytes besideExecutable;
        if (FindBesideExecutable(name, besideExecutable))
            return static_cast<CoreLibrary>(OpenLibrary(besideExecutable));
    }
    return static_cast<CoreLibrary>(OpenLibrary(name));
}

CoreProc CoreGetProcAddress(CoreLibrary hLibrary, const char16_t* pszProcName)
{
    Bytes name;
    if (hLibrary == nullptr || !AppendUtf8(name, pszProcName) || !name.Terminate())
        return nullptr;
    return reinterpret_cast<CoreProc>(dlsym(hLibrary, name.Chars()));
}

int CoreFreeLibrary(CoreLibrary hLibrary)
{
    return hLibrary != nullptr && dlclose(hLibrary) == 0;
}
