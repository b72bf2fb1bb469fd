/*
 * Builds paths in the user's runtime folder from the environment, without touching the disk.
 */
#include "common/runtime.h"

#include <stdio.h>
#include <stdlib.h>

const char* UserRuntimeFolder()
{
    return getenv("XDG_RUNTIME_DIR");
}

bool RuntimePath(const char* pszName, char* pszPath, size_t cbPath)
{
    const char* pszRuntime = UserRuntimeFolder();
    if (pszRuntime == nullptr || pszRuntime[0] != '/')
        return false;
    const int cch = pszName != nullptr ? snprintf(pszPath, cbPath, "%s/%s/%s", pszRuntime, RUNTIME_FOLDER_NAME, pszName)
                                       : snprintf(pszPath, cbPath, "%s/%s", pszRuntime, RUNTIME_FOLDER_NAME);
    // snprintf answers the length the whole path needs, so cbPath or more means it was cut.
    return cch > 0 && static_cast<size_t>(cch) < cbPath;
}
