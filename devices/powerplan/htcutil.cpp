// The power-plan device: an HTCUtil.dll for Windows laptops that keeps the
// two levels where Windows itself keeps them. Every power plan holds a
// display brightness for "plugged in" (AC) and one for "on battery" (DC),
// and Windows shows the right one by itself when the plug changes, so the
// handheld's model maps straight onto the active plan:
//
//   external power   the AC value of the plan's display brightness
//   battery          the DC value
//
// Levels MinBrightness..MaxBrightness (registry, 1 and 10 when absent;
// limits that make no sense give way to those) map onto the plan's
// percentage (common/level_map.h); every level read or written is
// within the limits, so no level switches the screen off. 0 % still lights
// the screen on a power plan, so it reads as the lowest level. A setter writes
// its value and applies the plan again so that the change shows at once;
// when its power source is the one in use, it then sets the external
// monitors that take brightness over DDC/CI (devices/powerplan/monitors.h),
// so that one key sets every screen. powrprof.dll is loaded from the system
// folder only. On a failure (no plan, a call refused) an entry point answers
// 0 and leaves its output as it was, and the device says why once per run
// with OutputDebugStringW: the program is a GUI program with no console, and
// a library shows no boxes. A machine whose only screens are monitors (no
// plan brightness) still gets its level: the setter succeeds when a monitor
// took it, and the getter of the source in use then reads the first monitor.
#include "devices/common/device.h"
#include "devices/powerplan/monitors.h"
#include "devices/powerplan/plan.h"
#include "platform/core.h"

DeviceLimits DeviceGetLimits()
{
    return CheckedLimits();
}

// The plan's value for external power (AC) or battery (DC), as a level; for
// the source in use without a plan, what the first monitor shows.
int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel)
{
    const DeviceLimits limits = CheckedLimits();
    if (ReadPlanLevel(bExternalPower, limits, pnLevel))
        return 1;
    int32_t nLevel = 0;
    if (bExternalPower != CoreIsOnExternalPower(false) || !ReadMonitorLevel(limits.nMax, &nLevel))
        return 0;
    *pnLevel = ClampLevel(nLevel, limits);
    return 1;
}

// Writes the level into the plan's AC or DC value and applies the plan; for
// the source in use, sets the monitors too.
int32_t DeviceSetLevel(bool bExternalPower, int32_t nAsked)
{
    const DeviceLimits limits = CheckedLimits();
    const int32_t nLevel = ClampLevel(nAsked, limits);
    const bool bPlanSet = WritePlanLevel(bExternalPower, limits, nLevel);
    const bool bMonitorsSet =
        bExternalPower == CoreIsOnExternalPower(false) && SetMonitorLevels(nLevel, limits.nMax) > 0;
    return bPlanSet || bMonitorsSet ? 1 : 0;
}
