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
// Without a panel (a desktop), while the companion drives the external
// monitors (the registry's Monitors is not 0), the setters store the level
// and succeed and the getter of the source in use answers the stored level
// (the maximum when none is stored): the companion carries it to the
// monitors. Otherwise entry points that need a panel fail without one: they
// answer 0 and leave their output as it was. A run whose level could not be
// shown (no panel and no monitors, the panel's file and logind both refused)
// has failed: it said why in one line, and ends with exit status 1.
//
// A setter that has shown its level (on the panel, or stored for the
// monitors) tells the companion which level that was (announce.h), so that
// the companion learns the press from the run itself.
#include "devices/common/device.h"
#include "devices/common/say.h"
#include "devices/panel/announce.h"
#include "devices/panel/companion_status.h"
#include "devices/panel/panel.h"
#include "devices/panel/panel_folder.h"
#include "platform/core.h"

// The power source that the program has just read for the operation it asks
// for: the library is loaded for one run, and all of the run's calls concern
// that moment.
static bool IsExternalPowerNow()
{
    return CoreIsOnExternalPower(false);
}

// The level the panel shows; false without a panel (said when the screens
// are not monitors either) or when it cannot be read.
static bool ReadPanelLevel(int32_t* pnLevel)
{
    const char* pszPanel = FindPanel(!MonitorsWanted());
    return pszPanel != nullptr && ReadShownLevel(pszPanel, pnLevel);
}

DeviceLimits DeviceGetLimits()
{
    return CheckedLimits();
}

int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel)
{
    const DeviceLimits limits = CheckedLimits();
    int32_t nStored = limits.nMax;
    if (bExternalPower != IsExternalPowerNow()) {
        if (ReadStoredLevel(LevelName(bExternalPower), &nStored) != STORED_VALUE)
            return ReadPanelLevel(pnLevel);
        *pnLevel = ClampLevel(nStored, limits);
        return 1;
    }
    if (ReadPanelLevel(pnLevel))
        return 1;
    // Without a panel the screens are the monitors that the companion sets
    // from the stored level: that level is the one in use.
    if (!HasNoPanel() || !MonitorsWanted() || ReadStoredLevel(LevelName(bExternalPower), &nStored) == STORED_UNREADABLE)
        return 0;
    *pnLevel = ClampLevel(nStored, limits);
    return 1;
}

// Without a panel, whether the level reaches a screen: a companion runs and
// has found a monitor. Otherwise one line says why nothing shows it (the
// level is stored all the same), and the run fails: a wrong
// PELLARIN_BACKLIGHT, a broken driver or a missing companion must not pass
// for success.
static bool MonitorsWillShow(int32_t nLevel)
{
    CompanionStatus status;
    const bool bRunning = IsCompanionRunning();
    const char* pszWhy = MonitorsShowNothingWhy(bRunning, bRunning && ReadCompanionStatus(&status) ? &status : nullptr);
    if (pszWhy == nullptr)
        return true;
    DeviceSay("pellarin: level %ld is stored, but nothing shows it: no backlight in %s, and %s",
              static_cast<long>(nLevel), PanelFolder(), pszWhy);
    return false;
}

int32_t DeviceSetLevel(bool bExternalPower, int32_t nLevel)
{
    const bool bStored = StoreLevel(LevelName(bExternalPower), nLevel);
    if (bExternalPower != IsExternalPowerNow())
        return bStored ? 1 : 0;
    // Without a panel, storing the level is all: the companion carries it to
    // the monitors. With neither, the run has failed.
    // The level as the screens show it: within the checked limits, read
    // while the key is still held.
    const int32_t nShown = ClampLevel(nLevel, CheckedLimits());
    const bool bMonitors = MonitorsWanted();
    const char* pszPanel = FindPanel(!bMonitors);
    if (pszPanel == nullptr && HasNoPanel() && bMonitors && bStored) {
        AnnounceLevel(bExternalPower, nShown);
        if (!MonitorsWillShow(nShown))
            CoreMarkRunFailed();
        return 1;
    }
    if (pszPanel == nullptr || !ShowLevel(pszPanel, nLevel)) {
        CoreMarkRunFailed();
        return 0;
    }
    AnnounceLevel(bExternalPower, nShown);
    return bStored ? 1 : 0;
}
