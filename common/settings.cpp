/*
 * Holds the table of settings and turns what is stored into the value that counts. SettingInEffect
 * judges one value by its table row; LimitsInEffect passes both brightness limits through it and
 * then judges them as a pair. The table is constant, so nothing is remembered between calls.
 */
#include "common/settings.h"

#include "common/registry_names.h"

namespace {

char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// The left name is counted and the right one zero-terminated, so both must end together: neither
// "Os" nor "Osd2" matches "Osd".
bool NamesEqual(const char* pchLeft, size_t cchLeft, const char* pszRight)
{
    size_t i = 0;
    for (; i < cchLeft && pszRight[i] != 0; ++i)
        if (FoldCase(pchLeft[i]) != FoldCase(pszRight[i]))
            return false;
    return i == cchLeft && pszRight[i] == 0;
}

}  // namespace

// Monitors: 0 leaves them alone, anything else drives them. LightDetectOn:
// only 1 follows the light (pellarin -s flips only 0 and 1). Osd: 0 shows
// nothing, 1 the runs' levels, 2 every change; anything else is 1.
const Setting g_aSettings[] = {
    {"MaxBrightness", VALUE_MAX_BRIGHTNESS, SettingKind::kNumber, 1, DEVICE_LEVEL_LIMIT, DEVICE_DEFAULT_MAX,
     DEVICE_DEFAULT_MAX, "the highest level"},
    {"MinBrightness", VALUE_MIN_BRIGHTNESS, SettingKind::kNumber, 1, DEVICE_LEVEL_LIMIT, DEVICE_DEFAULT_MIN,
     DEVICE_DEFAULT_MIN, "the lowest level"},
    {"Scale", VALUE_SCALE, SettingKind::kScale, 0, 0, 0, 0, "how levels map onto the panel"},
    {"Panel", VALUE_PANEL, SettingKind::kPanel, 0, 0, 0, 0, "the backlight to drive"},
    {"Monitors", VALUE_MONITORS, SettingKind::kNumber, 0, 1, 1, 1, "0 leaves external monitors alone"},
    {"LightDetectOn", VALUE_LIGHT_DETECT_ON, SettingKind::kNumber, 0, 1, 0, 0, "follow the light sensor"},
    {"Osd", VALUE_OSD, SettingKind::kNumber, 0, 2, 1, 1, "the on-screen display of a level"},
};
const size_t g_cSettings = sizeof(g_aSettings) / sizeof(g_aSettings[0]);

// These references pick rows by position, so adding or moving a row above one of them means
// changing its index too.
const Setting& g_maxBrightnessSetting = g_aSettings[0];
const Setting& g_minBrightnessSetting = g_aSettings[1];
const Setting& g_monitorsSetting = g_aSettings[4];
const Setting& g_lightDetectOnSetting = g_aSettings[5];
const Setting& g_osdSetting = g_aSettings[6];

const Setting* FindSetting(const char* pchName, size_t cchName)
{
    for (size_t i = 0; i < g_cSettings; ++i)
        if (NamesEqual(pchName, cchName, g_aSettings[i].pszName))
            return &g_aSettings[i];
    return nullptr;
}

uint32_t SettingInEffect(const Setting& setting, bool bStored, uint32_t dwStored)
{
    if (!bStored)
        return setting.dwAbsent;
    // The comparison is by address, so a copy of a table row would not be recognised. The two
    // limits go back as stored, because LimitsInEffect has to see the real pair.
    if (&setting == &g_maxBrightnessSetting || &setting == &g_minBrightnessSetting)
        return dwStored;
    return dwStored >= setting.dwLow && dwStored <= setting.dwHigh ? dwStored : setting.dwOther;
}

DeviceLimits LimitsInEffect(bool bMinStored, uint32_t dwMin, bool bMaxStored, uint32_t dwMax)
{
    const DeviceLimits stored = {static_cast<int32_t>(SettingInEffect(g_minBrightnessSetting, bMinStored, dwMin)),
                                 static_cast<int32_t>(SettingInEffect(g_maxBrightnessSetting, bMaxStored, dwMax))};
    // One bad limit discards both: a stored minimum of 20 with no stored maximum gives the pair 20
    // and 10, so 1 to 10 is used.
    return LimitsMakeSense(stored) ? stored : DeviceLimits{DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};
}
