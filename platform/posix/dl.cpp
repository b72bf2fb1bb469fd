// Libraries on POSIX: dlopen and dlsym. Linux-specific: the executable's
// folder comes from /proc/self/exe. A bare file name is looked for beside the
// executable first, then in the absolute folders of
// LD_LIBRARY_PATH, then along the dynamic loader's own paths (its cache and
// the system's folders). The current folder is never searched: empty and
// relative LD_LIBRARY_PATH entries, which the loader would read as the
// current folder, are skipped. Only a regular file is loaded: a FIFO or a
// device in a searched place fails the load at once instead of blocking it.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core.h"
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
    if (SysStat(path.Terminate(), &st) != 0)
        return Found::kNo;
    return S_ISREG(st.st_mode) ? Found::kYes : Found::kRefused;
}

Found FindBesideExecutable(const Bytes& name, Bytes& path)
{
    char achExe[PATH_MAX];
    const ssize_t cch = SysReadlink("/proc/self/exe", achExe, sizeof(achExe));
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(achExe))
        return Found::kNo;
    size_t cchDir = static_cast<size_t>(cch);
    while (cchDir > 0 && achExe[cchDir - 1] != '/')
        --cchDir;
    return cchDir > 0 ? LookIn(achExe, cchDir, name, path) : Found::kNo;
}

// Searches the absolute folders of a colon-separated list; bUnsafe is set
// when the list holds an empty or relative entry.
Found FindInList(const char* pszList, const Bytes& name, Bytes& path, bool* pbUnsafe)
{
    while (pszList != nullptr) {
        const char* pszColon = strchr(pszList, ':');
        const size_t cch = pszColon != nullptr ? static_cast<size_t>(pszColon - pszList) : strlen(pszList);
        if (cch == 0 || pszList[0] != '/') {
            if (pbUnsafe != nullptr)
                *pbUnsafe = true;
        } else {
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
    Dl_serinfo size;
    if (hSelf == nullptr || dlinfo(hSelf, RTLD_DI_SERINFOSIZE, &size) != 0)
        return Found::kNo;
    Bytes buffer;
    Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(buffer.Grow(size.dls_size));
    *pInfo = size;
    Found found = Found::kNo;
    if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, pInfo) == 0 && dlinfo(hSelf, RTLD_DI_SERINFO, pInfo) == 0) {
        for (unsigned i = 0; i < pInfo->dls_cnt && found == Found::kNo; ++i) {
            const char* pszFolder = pInfo->dls_serpath[i].dls_name;
            if (pszFolder[0] == '/')
                found = LookIn(pszFolder, strlen(pszFolder), name, path);
        }
    }
    dlclose(hSelf);
    return found;
}

CoreLibrary Open(const char* pszPath)
{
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
        return IsRegularFile(name.Chars()) ? Open(name.Chars()) : nullptr;

    Bytes path;
    bool bUnsafeList = false;
    Found found = FindBesideExecutable(name, path);
    if (found == Found::kNo)
        found = FindInList(getenv("LD_LIBRARY_PATH"), name, path, &bUnsafeList);
    if (found == Found::kYes)
        return Open(path.Chars());
    if (found == Found::kRefused)
        return nullptr;
    // Nothing in the folders above: the loader's cache and system folders.
    // Its own search would also read LD_LIBRARY_PATH's unsafe entries, so
    // then the system folders are searched here instead of by the loader.
    if (!bUnsafeList)
        return Open(name.Chars());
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
