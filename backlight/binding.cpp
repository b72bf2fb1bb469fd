#include "backlight/binding.h"

#include "platform/afx.h"

CoreLibrary g_hBacklightLib = nullptr;
PFN_BRIGHTNESS g_pfnGetBacklightMaxBrightness = nullptr;
PFN_BRIGHTNESS g_pfnGetBacklightMinBrightness = nullptr;
PFN_BRIGHTNESS g_pfnSetOnBatteryBrightnessLevel = nullptr;
PFN_BRIGHTNESS g_pfnSetOnPowerBrightnessLevel = nullptr;
PFN_BRIGHTNESS g_pfnGetOnBatteryBrightnessLevel = nullptr;
PFN_BRIGHTNESS g_pfnGetOnPowerBrightnessLevel = nullptr;
int32_t g_nMaxBrightness = 0;
int32_t g_nMinBrightness = 0;

static const char16_t s_szLibraryName[] = u"HTCUtil.dll";

struct EntryPoint {
    const char16_t* pszName;
    PFN_BRIGHTNESS* ppfn;
    const char16_t* pszMissingMessage;
};

// clang-format off
#define ENTRY_POINT(name) \
    { u"HTCUtil" #name, &g_pfn##name, u"ERROR: unable to find DLL function HTCUtil" #name }

// Looked up in this order; the first one missing is the one reported.
static const EntryPoint s_entryPoints[] = {
    ENTRY_POINT(GetBacklightMaxBrightness),
    ENTRY_POINT(GetBacklightMinBrightness),
    ENTRY_POINT(SetOnBatteryBrightnessLevel),
    ENTRY_POINT(SetOnPowerBrightnessLevel),
    ENTRY_POINT(GetOnBatteryBrightnessLevel),
    ENTRY_POINT(GetOnPowerBrightnessLevel),
};
// clang-format on

#undef ENTRY_POINT

bool LoadBacklightLibrary()
{
    g_hBacklightLib = CoreLoadLibrary(s_szLibraryName);
    if (g_hBacklightLib == nullptr) {
        AfxMessageBox(u"ERROR: unable to load DLL\n", MSGBOX_OK, 0);
        return false;
    }

    for (const EntryPoint& entry : s_entryPoints) {
        *entry.ppfn = reinterpret_cast<PFN_BRIGHTNESS>(CoreGetProcAddress(g_hBacklightLib, entry.pszName));
        if (*entry.ppfn == nullptr) {
            AfxMessageBox(entry.pszMissingMessage, MSGBOX_OK, 0);
            CoreFreeLibrary(g_hBacklightLib);
            return false;
        }
    }

    g_pfnGetBacklightMaxBrightness(&g_nMaxBrightness);
    g_pfnGetBacklightMinBrightness(&g_nMinBrightness);
    return true;
}

void UnloadBacklightLibrary()
{
    if (g_hBacklightLib != nullptr)
        CoreFreeLibrary(g_hBacklightLib);
}
