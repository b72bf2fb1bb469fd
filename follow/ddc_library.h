// libddcutil, loaded at run time so that neither pellarin nor a machine
// without it depends on it: the file that PELLARIN_DDCUTIL names (another
// library with the same interface, such as the tests' recording stand-in),
// else libddcutil.so.5, else libddcutil.so.4. Only the calls that setting a
// monitor's brightness needs are resolved; their types come from the
// library's own header, whose calls are the same in both series. Once
// loaded, the library stays in the process (see ddc_library.cpp).
#pragma once

#include <ddcutil_c_api.h>
#include <stddef.h>

#include "platform/posix/dynamic_library.h"

class DdcLibrary {
public:
    DdcLibrary() = default;
    ~DdcLibrary() { Unload(); }
    DdcLibrary(const DdcLibrary&) = delete;
    DdcLibrary& operator=(const DdcLibrary&) = delete;

    // False when no candidate loads or one lacks a call; pszTried then names
    // what was tried.
    bool Load(char* pszTried, size_t cbTried);
    void Unload();

    decltype(&ddca_get_display_info_list2) m_pfnGetDisplayInfoList = nullptr;
    decltype(&ddca_free_display_info_list) m_pfnFreeDisplayInfoList = nullptr;
    decltype(&ddca_open_display2) m_pfnOpenDisplay = nullptr;
    decltype(&ddca_close_display) m_pfnCloseDisplay = nullptr;
    decltype(&ddca_get_non_table_vcp_value) m_pfnGetValue = nullptr;
    decltype(&ddca_set_non_table_vcp_value) m_pfnSetValue = nullptr;

private:
    bool ResolveAll();

    DynamicLibrary m_library;
};
