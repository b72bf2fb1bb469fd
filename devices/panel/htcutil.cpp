// The panel device: an HTCUtil.dll that drives the machine's real backlight
// (devices/panel/panel.h), keeping a level for external power and one for
// battery in the registry as the simulated device does.
//
// The limits are MinBrightness and MaxBrightness (1 and 10 when absent),
// checked: limits that make no sense give way to those defaults. The getter
// of the power source in use reads the panel; the other source's getter
// answers its stored level (within the limits) or, never stored, the level
// the panel shows. A setter stores the level for its source and, when that
// source is the one in use, lets the registry go and shows it on the panel.
// Entry points that need a panel fail without one: they answer 0 and leave
// their output as it was. A run whose level could not be shown (no panel,
// the panel's file and logind both refused) has failed: it said why in one
// line, and ends with exit status 1.
#include "devices/common/device.h"
#include "devices/panel/panel.h"
#include "platform/core.h"

// The power source that the program has just read for the operation it asks
// for: the library is loaded for one run, and all of the run's calls concern
// that moment.
static bool IsExternalPowerNow()
{
    return CoreIsOnExternalPower(false);
}

DeviceLimits DeviceGetLimits()
{
    return CheckedLimits();
}

int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    int32_t nStored = 0;
    if (bExternalPower != IsExternalPowerNow() &&
        ReadStoredLevel(LevelName(bExternalPower), &nStored) == STORED_VALUE) {
        *pnLevel = ClampLevel(nStored, CheckedLimits());
        return 1;
    }
    const char* pszPanel = FindPanel();
    return pszPanel != nullptr && ReadShownLevel(pszPanel, pnLevel) ? 1 : 0;
}

int32_t DeviceSetLevel(bool bExternalPower, const int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    const bool bStored = StoreLevel(LevelName(bExternalPower), *pnLevel);
    if (bExternalPower != IsExternalPowerNow())
        return bStored ? 1 : 0;
    const char* pszPanel = FindPanel();
    if (pszPanel == nullptr || !ShowLevel(pszPanel, *pnLevel)) {
        CoreMarkRunFailed();
        return 0;
    }
    return bStored ? 1 : 0;
}
