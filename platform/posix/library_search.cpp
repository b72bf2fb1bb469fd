/*
 * Turns a bare library name into a full path by testing candidate folders. Both public searches
 * end in LookIn, which builds the path and sorts it into found, refused or not found. The loader
 * search tries the environment's list before the folders reported by dlinfo, and anything but "not
 * found" stops it.
 */
#include "platform/posix/library_search.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether folder/name holds something; pathFound is set to it.
LibrarySearch LookIn(const char* pchFolder, size_t cchFolder, const char* pszName, Bytes& pathFound)
{
    // Each attempt overwrites the path, so after LIBRARY_NOT_FOUND it may still hold the last
    // candidate tried.
    pathFound.Clear();
    pathFound.Append(pchFolder, cchFolder);
    if (cchFolder == 0 || pchFolder[cchFolder - 1] != '/')
        pathFound.Append('/');
    pathFound.Append(pszName);
    struct stat st;
    if (stat(pathFound.Terminate(), &st) != 0)
        return LIBRARY_NOT_FOUND;
    return S_ISREG(st.st_mode) ? LIBRARY_FOUND : LIBRARY_REFUSED;
}

// Searches the absolute folders of a colon-separated list; empty and relative
// entries are skipped.
LibrarySearch FindInList(const char* pszList, const char* pszName, Bytes& pathFound)
{
    while (pszList != nullptr) {
        const char* pszColon = strchr(pszList, ':');
        const size_t cch = pszColon != nullptr ? static_cast<size_t>(pszColon - pszList) : strlen(pszList);
        // "/a::lib:/b" tries only "/a" and "/b"; a null list skips the loop altogether.
        if (cch != 0 && pszList[0] == '/') {
            const LibrarySearch found = LookIn(pszList, cch, pszName, pathFound);
            if (found != LIBRARY_NOT_FOUND)
                return found;
        }
        pszList = pszColon != nullptr ? pszColon + 1 : nullptr;
    }
    return LIBRARY_NOT_FOUND;
}

// The loader's own search folders (without its cache), absolute ones only.
LibrarySearch FindInLoaderFolders(const char* pszName, Bytes& pathFound)
{
    void* hSelf = dlopen(nullptr, RTLD_LAZY);
    if (hSelf == nullptr)
        return LIBRARY_NOT_FOUND;
    LibrarySearch found = LIBRARY_NOT_FOUND;
    Dl_serinfo size;
    if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, &size) == 0) {
        Bytes buffer;
        Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(buffer.Grow(size.dls_size));
        *pInfo = size;
        // RTLD_DI_SERINFO needs the size and count already set in the buffer it fills, hence the
        // second size request on pInfo itself. The folder names are used while the buffer is still
        // alive.
        if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, pInfo) == 0 && dlinfo(hSelf, RTLD_DI_SERINFO, pInfo) == 0) {
            for (unsigned i = 0; i < pInfo->dls_cnt && found == LIBRARY_NOT_FOUND; ++i) {
                const char* pszFolder = pInfo->dls_serpath[i].dls_name;
                if (pszFolder[0] == '/')
                    found = LookIn(pszFolder, strlen(pszFolder), pszName, pathFound);
            }
        }
    }
    dlclose(hSelf);
    return found;
}

}  // namespace

LibrarySearch FindLibraryBesideExecutable(const char* pszName, Bytes& pathFound)
{
    char achExe[PATH_MAX];
    const ssize_t cch = readlink("/proc/self/exe", achExe, sizeof(achExe));
    // readlink adds no terminating zero, and a full buffer may hold a cut-off path.
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(achExe))
        return LIBRARY_NOT_FOUND;
    size_t cchDir = static_cast<size_t>(cch);
    // Keeps the last slash: "/opt/x/prog" leaves the 7 characters "/opt/x/", so LookIn adds none.
    while (cchDir > 0 && achExe[cchDir - 1] != '/')
        --cchDir;
    return cchDir > 0 ? LookIn(achExe, cchDir, pszName, pathFound) : LIBRARY_NOT_FOUND;
}

LibrarySearch FindLibraryInLoaderPath(const char* pszName, Bytes& pathFound)
{
    const LibrarySearch found = FindInList(getenv("LD_LIBRARY_PATH"), pszName, pathFound);
    return found != LIBRARY_NOT_FOUND ? found : FindInLoaderFolders(pszName, pathFound);
}
