/*
 * Opens a library in stages: a bare name is resolved to a path, the file is checked, and the path
 * goes to dlopen. A stage that fails leaves the handle null and its reason in m_szWhy.
 */
#include "platform/posix/dynamic_library.h"

#include <stdio.h>
#include <string.h>

#include "platform/posix/buffer.h"
#include "platform/posix/elf_check.h"
#include "platform/posix/library_search.h"

bool DynamicLibrary::Open(const char* pszFile, int nFlags)
{
    Close();
    m_szWhy[0] = 0;
    Bytes found;
    const char* pszPath = pszFile;
    if (strchr(pszFile, '/') == nullptr) {
        const LibrarySearch search = FindLibraryInLoaderPath(pszFile, found);
        if (search == LIBRARY_NOT_FOUND) {
            snprintf(m_szWhy, sizeof(m_szWhy), "not found");
            return false;
        }
        // Points into found, which therefore has to live until dlopen has returned.
        pszPath = found.Chars();
    }
    const LibraryCheck check = CheckLibraryFile(pszPath);
    if (check != LIBRARY_WHOLE) {
        // The file found for a bare name is named: it is not the one asked for.
        snprintf(m_szWhy, sizeof(m_szWhy), "%s%s%s", pszPath != pszFile ? pszPath : "", pszPath != pszFile ? ": " : "",
                 DescribeLibraryCheck(check));
        return false;
    }
    m_hLibrary = dlopen(pszPath, nFlags);
    if (m_hLibrary == nullptr) {
        // Reading dlerror also clears it, so the one result is kept for both uses.
        const char* pszError = dlerror();
        snprintf(m_szWhy, sizeof(m_szWhy), "%s", pszError != nullptr ? pszError : "the loader refused it");
    }
    return m_hLibrary != nullptr;
}
