// Libraries on Windows. A bare file name is looked for in the application's
// folder and then the system folders, never in the current folder or PATH.
#include <windows.h>

#include "platform/core.h"

static const wchar_t* Wide(const char16_t* psz)
{
    return reinterpret_cast<const wchar_t*>(psz);
}

static bool HasFolder(const char16_t* psz)
{
    for (; *psz != 0; ++psz)
        if (*psz == u'\\' || *psz == u'/' || *psz == u':')
            return true;
    return false;
}

CoreLibrary CoreLoadLibrary(const char16_t* pszFileName)
{
    if (pszFileName == nullptr || *pszFileName == 0)
        return nullptr;
    const DWORD dwFlags =
        HasFolder(pszFileName) ? 0 : LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    return reinterpret_cast<CoreLibrary>(LoadLibraryExW(Wide(pszFileName), nullptr, dwFlags));
}

CoreProc CoreGetProcAddress(CoreLibrary hLibrary, const char16_t* pszProcName)
{
    // The desktop system takes entry-point names as 8-bit text.
    char szName[256];
    if (hLibrary == nullptr || pszProcName == nullptr)
        return nullptr;
    const size_t cch = CoreWideToBytes(szName, pszProcName, sizeof(szName));
    if (pszProcName[cch] != 0)
        return nullptr;  // longer than any name we look up
    return reinterpret_cast<CoreProc>(GetProcAddress(reinterpret_cast<HMODULE>(hLibrary), szName));
}

int CoreFreeLibrary(CoreLibrary hLibrary)
{
    return hLibrary != nullptr && FreeLibrary(reinterpret_cast<HMODULE>(hLibrary));
}
