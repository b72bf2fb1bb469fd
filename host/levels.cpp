#include "host/levels.h"

#include "backlight/binding.h"
#include "backlight/levels.h"
#include "host/options.h"

int StepLevel(int nDelta)
{
    if (!LoadBacklightLibrary())
        return HOST_EXIT_FAILED;  // the message box said why

    // The source is read once, so that the level read and the level set
    // belong to the same one.
    const bool bOnPower = CoreIsOnExternalPower(true);
    const int32_t nCurrent = bOnPower ? GetOnPowerLevel() : GetOnBatteryLevel();
    // A level read from a failed registry is no level to step from.
    if (!CoreHasRunFailed()) {
        // Clamped as the setters clamp, maximum first; in 64 bits, as the
        // library may answer any level.
        int64_t nNext = static_cast<int64_t>(nCurrent) + nDelta;
        if (nNext > g_nMaxBrightness)
            nNext = g_nMaxBrightness;
        if (nNext < g_nMinBrightness)
            nNext = g_nMinBrightness;
        // At a limit the same level is set again: the run then announces it,
        // and the companion shows its bubble at the ends too, as -min and
        // -max do.
        if (bOnPower)
            SetOnPowerLevel(static_cast<int32_t>(nNext));
        else
            SetOnBatteryLevel(static_cast<int32_t>(nNext));
    }
    UnloadBacklightLibrary();
    return CoreHasRunFailed() ? HOST_EXIT_FAILED : HOST_EXIT_OK;
}
