// Run-time binding of the vendor backlight library and its six entry points.
#pragma once

#include <stdint.h>

#include "backlight/entry_points.h"
#include "platform/core.h"

// Every entry point takes the address of one level: getters write it,
// setters read it. Their results are never used.
typedef int32_t (*PFN_BRIGHTNESS)(int32_t* pnLevel);

extern CoreLibrary g_hBacklightLib;
// g_pfnGetBacklightMaxBrightness, g_pfnGetBacklightMinBrightness,
// g_pfnSetOnBatteryBrightnessLevel, g_pfnSetOnPowerBrightnessLevel,
// g_pfnGetOnBatteryBrightnessLevel, g_pfnGetOnPowerBrightnessLevel.
#define DECLARE_ENTRY_POINT_VARIABLE(name, bSetsLevel) extern PFN_BRIGHTNESS g_pfn##name;
HTCUTIL_ENTRY_POINTS(DECLARE_ENTRY_POINT_VARIABLE)
#undef DECLARE_ENTRY_POINT_VARIABLE

// Limits reported by the library when it was bound.
extern int32_t g_nMaxBrightness;
extern int32_t g_nMinBrightness;

// Loads the library, resolves all six entry points and reads the limits.
// On false the user has already been shown why, and nothing is left to
// release.
bool LoadBacklightLibrary();
// Releases the library bound by a successful LoadBacklightLibrary.
void UnloadBacklightLibrary();
