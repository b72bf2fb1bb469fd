// The six exported entry points of a device library, made of the device's
// DeviceGetLimits, DeviceGetLevel and DeviceSetLevel; each call is traced, the setters with
// their level, and each answers 0 for a null pointer before the device is
// asked. The library's load and unload run as its constructor and
// destructor functions, so it registers nothing with the C library's exit
// handling.
#include "devices/common/device.h"

namespace {

int32_t GetBacklightMaxBrightness(int32_t* pnLevel)
{
    *pnLevel = DeviceGetLimits().nMax;
    return 1;
}
int32_t GetBacklightMinBrightness(int32_t* pnLevel)
{
    *pnLevel = DeviceGetLimits().nMin;
    return 1;
}
int32_t SetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return DeviceSetLevel(false, *pnLevel);
}
int32_t SetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return DeviceSetLevel(true, *pnLevel);
}
int32_t GetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return DeviceGetLevel(false, pnLevel);
}
int32_t GetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return DeviceGetLevel(true, pnLevel);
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

// Setters are traced with the level they are given; a null pointer is
// traced, and fails the call.
#define EXPORT_ENTRY_POINT(name, bSetsLevel)                            \
    extern "C" int32_t HTCUtil##name(int32_t* pnLevel)                  \
    {                                                                   \
        DeviceTrace("HTCUtil" #name, (bSetsLevel) ? pnLevel : nullptr); \
        return pnLevel != nullptr ? name(pnLevel) : 0;                  \
    }
HTCUTIL_ENTRY_POINTS(EXPORT_ENTRY_POINT)
