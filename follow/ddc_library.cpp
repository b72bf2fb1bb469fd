#include "follow/ddc_library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// libddcutil keeps state, and in some versions threads, of its own beyond
// its calls, and unloading a library built on GLib is not safe: once loaded,
// it stays in the process, and unloading only drops this hold on it.
const int LOAD_FLAGS = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

}  // namespace

bool DdcLibrary::ResolveAll()
{
    return m_library.Resolve(m_pfnGetDisplayInfoList, "ddca_get_display_info_list2") &&
           m_library.Resolve(m_pfnFreeDisplayInfoList, "ddca_free_display_info_list") &&
           m_library.Resolve(m_pfnOpenDisplay, "ddca_open_display2") &&
           m_library.Resolve(m_pfnCloseDisplay, "ddca_close_display") &&
           m_library.Resolve(m_pfnGetValue, "ddca_get_non_table_vcp_value") &&
           m_library.Resolve(m_pfnSetValue, "ddca_set_non_table_vcp_value");
}

bool DdcLibrary::Load(char* pszTried, size_t cbTried)
{
    Unload();
    const char* pszNamed = getenv("PELLARIN_DDCUTIL");
    const char* const apszCandidates[] = {"libddcutil.so.5", "libddcutil.so.4"};
    if (pszNamed != nullptr && pszNamed[0] != 0) {
        // The named file, and nothing else: a test that names a stand-in
        // must never reach the real library.
        if (!m_library.Open(pszNamed, LOAD_FLAGS))
            snprintf(pszTried, cbTried, "%s (PELLARIN_DDCUTIL): %s", pszNamed, m_library.Why());
        else
            snprintf(pszTried, cbTried, "%s (PELLARIN_DDCUTIL)", pszNamed);
    } else {
        // Each candidate with why it did not load, so that a broken
        // libddcutil.so.5 is not hidden behind a missing libddcutil.so.4.
        size_t cchTried = 0;
        pszTried[0] = 0;
        for (const char* pszName : apszCandidates) {
            if (m_library.Open(pszName, LOAD_FLAGS)) {
                snprintf(pszTried, cbTried, "%s", pszName);
                break;
            }
            const int cch = snprintf(pszTried + cchTried, cbTried - cchTried, "%s%s: %s", cchTried != 0 ? ", " : "",
                                     pszName, m_library.Why());
            if (cch > 0)
                cchTried = cchTried + static_cast<size_t>(cch) < cbTried ? cchTried + cch : cbTried - 1;
        }
    }
    if (m_library.IsOpen() && ResolveAll())
        return true;
    Unload();
    return false;
}

void DdcLibrary::Unload()
{
    m_library.Close();
    m_pfnGetDisplayInfoList = nullptr;
    m_pfnFreeDisplayInfoList = nullptr;
    m_pfnOpenDisplay = nullptr;
    m_pfnCloseDisplay = nullptr;
    m_pfnGetValue = nullptr;
    m_pfnSetValue = nullptr;
}
