// The settings under the registry key (registry_names.h) that a person may
// change (pellarin --set): one table of their names, kinds and values, what
// each means when it is absent, and one reader that turns what is stored
// into the value in effect, which the devices, the companion and pellarin
// --status all use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/limits.h"

enum class SettingKind {
    kNumber,  // a DWORD within dwLow..dwHigh
    kScale,   // text: a scale's name (scale.h)
    kPanel,   // text: a backlight's folder name
};

struct Setting {
    const char* pszName;           // as documented, and as stored
    const char16_t* pszValueName;  // the same, as the registry takes it
    SettingKind kind;
    uint32_t dwLow, dwHigh;  // kNumber: the values that may be set
    // kNumber: the value in effect when none is stored, and when the
    // stored one is not one of the setting's values.
    uint32_t dwAbsent;
    uint32_t dwOther;
    const char* pszMeaning;
};

// Every setting, in the order the usage lists them.
extern const Setting g_aSettings[];
extern const size_t g_cSettings;

extern const Setting& g_maxBrightnessSetting;
extern const Setting& g_minBrightnessSetting;
extern const Setting& g_monitorsSetting;
extern const Setting& g_lightDetectOnSetting;
extern const Setting& g_osdSetting;

// The setting of that name, in any case; null when there is none.
const Setting* FindSetting(const char* pchName, size_t cchName);

// The value in effect of a number setting, from what is stored (bStored
// false: absent). The limits are in effect only as a pair
// (LimitsInEffect): each on its own is the stored value as it is.
uint32_t SettingInEffect(const Setting& setting, bool bStored, uint32_t dwStored);

// MinBrightness and MaxBrightness in effect: the stored ones (the defaults
// where absent) when they make sense together, else the defaults 1 and 10.
DeviceLimits LimitsInEffect(bool bMinStored, uint32_t dwMin, bool bMaxStored, uint32_t dwMax);
