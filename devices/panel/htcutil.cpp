// The panel device: an HTCUtil.dll that drives the machine's real backlight
// (devices/panel/panel.h), keeping a level for external power and one for
// battery in the registry as the simulated device does.
//
// The limits are MinBrightness and MaxBrightness (1 and 10 when absent). The
// getter of the power source in use reads the panel; the other source's
// getter answers its stored level or, never stored, the level the panel
// shows. A setter stores the level for its source and, when that source is
// the one in use, shows it on the panel. Entry points that need a panel fail
// without one: they answer 0 and leave their output as it was.
#include "devices/common/device.h"
#include "devices/panel/panel.h"

namespace {

// The power source that the program has just read for the operation it
// asks for: the library is loaded for one run, and all of the run's calls
// concern that moment.
bool IsExternalPowerNow()
{
    return IsOnExternalPower(false);
}

int32_t GetLimit(const char16_t* pszName, int32_t* pnLevel, int32_t nDefault)
{
    if (pnLevel == nullptr)
        return 0;
    *pnLevel = StoredLevelOr(pszName, nDefault);
    return 1;
}

int32_t GetLevel(bool bExternalPower, const char16_t* pszName, int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    if (bExternalPower != IsExternalPowerNow() && ReadStoredLevel(pszName, pnLevel))
        return 1;
    const char* pszPanel = FindPanel();
    return pszPanel != nullptr && ReadShownLevel(pszPanel, pnLevel) ? 1 : 0;
}

int32_t SetLevel(bool bExternalPower, const char16_t* pszName, const int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    const bool bStored = StoreLevel(pszName, *pnLevel);
    if (bExternalPower != IsExternalPowerNow())
        return bStored ? 1 : 0;
    const char* pszPanel = FindPanel();
    return bStored && pszPanel != nullptr && ShowLevel(pszPanel, *pnLevel) ? 1 : 0;
}

// The six entry points' work, by name less the vendor's prefix.
int32_t GetBacklightMaxBrightness(int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    *pnLevel = PanelMaxLevel();
    return 1;
}
int32_t GetBacklightMinBrightness(int32_t* pnLevel)
{
    return GetLimit(g_szMinBrightness, pnLevel, DEVICE_DEFAULT_MIN);
}
int32_t SetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(false, g_szBatteryLevel, pnLevel);
}
int32_t SetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(true, g_szPowerLevel, pnLevel);
}
int32_t GetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(false, g_szBatteryLevel, pnLevel);
}
int32_t GetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(true, g_szPowerLevel, pnLevel);
}

__attribute__((constructor)) void Load()
{
    DeviceLoad();
}
__attribute__((destructor)) void Unload()
{
    DeviceUnload();
}

}  // namespace

DEVICE_EXPORT_ENTRY_POINTS
