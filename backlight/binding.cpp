/*
 * Binds the vendor library at run time: loads it, fills one function pointer per listed entry
 * point, then reads the brightness limits through two of them. The pointers and the lookup table
 * both expand from HTCUTIL_ENTRY_POINTS, so a new entry in that list reaches both. InitInstance
 * loads before it sets or steps a level and unloads afterwards.
 */
#include "backlight/binding.h"

#include "platform/afx.h"

CoreLibrary g_hBacklightLib = nullptr;
#define DEFINE_ENTRY_POINT_VARIABLE(name, bSetsLevel) PFN_BRIGHTNESS g_pfn##name = nullptr;
HTCUTIL_ENTRY_POINTS(DEFINE_ENTRY_POINT_VARIABLE)
#undef DEFINE_ENTRY_POINT_VARIABLE
int32_t g_nMaxBrightness = 0;
int32_t g_nMinBrightness = 0;

static const char16_t s_szLibraryName[] = u"HTCUtil.dll";

struct EntryPoint {
    const char16_t* pszName;
    PFN_BRIGHTNESS* ppfn;
    const char16_t* pszMissingMessage;
};

// Looked up in this order; the first one missing is the one reported.
#define ENTRY_POINT(name, bSetsLevel) \
    {u"HTCUtil" #name, &g_pfn##name, u"ERROR: unable to find DLL function HTCUtil" #name},
static const EntryPoint s_entryPoints[] = {HTCUTIL_ENTRY_POINTS(ENTRY_POINT)};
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

    // Must follow the loop, which fills both pointers. The results are ignored, so a getter that
    // writes nothing leaves its limit at the earlier value, 0 at first.
    g_pfnGetBacklightMaxBrightness(&g_nMaxBrightness);
    g_pfnGetBacklightMinBrightness(&g_nMinBrightness);
    return true;
}

void UnloadBacklightLibrary()
{
    if (g_hBacklightLib != nullptr)
        CoreFreeLibrary(g_hBacklightLib);
}
