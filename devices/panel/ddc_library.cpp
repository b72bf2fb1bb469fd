#include "devices/panel/ddc_library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// libddcutil keeps state, and in some versions threads, of its own beyond
// its calls, and unloading a library built on GLib is not safe: once loaded,
// it stays in the process, and unloading only drops this hold on it.
const int LOAD_FLAGS = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

}  // namespace

template <class T>
bool DdcLibrary::Resolve(T& pfn, const char* pszName)
{
    pfn = reinterpret_cast<T>(dlsym(m_hLibrary, pszName));
    return pfn != nullptr;
}

bool DdcLibrary::ResolveAll()
{
    return Resolve(m_pfnGetDisplayInfoList, "ddca_get_display_info_list2") &&
           Resolve(m_pfnFreeDisplayInfoList, "ddca_free_display_info_list") &&
           Resolve(m_pfnOpenDisplay, "ddca_open_display2") && Resolve(m_pfnCloseDisplay, "ddca_close_display") &&
           Resolve(m_pfnGetValue, "ddca_get_non_table_vcp_value") &&
           Resolve(m_pfnSetValue, "ddca_set_non_table_vcp_value");
}

bool DdcLibrary::Load(char* pszTried, size_t cbTried)
{
    Unload();
    const char* pszNamed = getenv("PELLARIN_DDCUTIL");
    const char* const apszCandidates[] = {"libddcutil.so.5", "libddcutil.so.4"};
    if (pszNamed != nullptr && pszNamed[0] != 0) {
        // The named file, and nothing else: a test that names a stand-in
        // must never reach the real library.
        m_hLibrary = dlopen(pszNamed, LOAD_FLAGS);
        snprintf(pszTried, cbTried, "%s (PELLARIN_DDCUTIL)", pszNamed);
    } else {
        for (const char* pszName : apszCandidates) {
            m_hLibrary = dlopen(pszName, LOAD_FLAGS);
            if (m_hLibrary != nullptr) {
                snprintf(pszTried, cbTried, "%s", pszName);
                break;
            }
        }
        if (m_hLibrary == nullptr)
            snprintf(pszTried, cbTried, "%s, %s", apszCandidates[0], apszCandidates[1]);
    }
    if (m_hLibrary != nullptr && ResolveAll())
        return true;
    Unload();
    return false;
}

void DdcLibrary::Unload()
{
    if (m_hLibrary != nullptr)
        dlclose(m_hLibrary);
    m_hLibrary = nullptr;
    m_pfnGetDisplayInfoList = nullptr;
    m_pfnFreeDisplayInfoList = nullptr;
    m_pfnOpenDisplay = nullptr;
    m_pfnCloseDisplay = nullptr;
    m_pfnGetValue = nullptr;
    m_pfnSetValue = nullptr;
}
