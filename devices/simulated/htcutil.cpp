// The simulated device: a stand-in for the vendor's backlight library that
// keeps its levels in the registry (devices/common/device.h) and drives no
// screen. A setter stores the level it is given, as given; a level never
// stored reads as the maximum. A build may leave entry points out of the
// device's export list to make a device that lacks them
// (devices/devices.cmake).
#include "devices/common/device.h"

namespace {

// A limit, or its default when none is stored.
int32_t GetLimit(const char16_t* pszName, int32_t* pnLevel, int32_t nDefault)
{
    if (pnLevel == nullptr)
        return 0;
    *pnLevel = StoredLevelOr(pszName, nDefault);
    return 1;
}

// A level; one never stored reads as the maximum.
int32_t GetLevel(const char16_t* pszName, int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    if (!ReadStoredLevel(pszName, pnLevel))
        *pnLevel = StoredLevelOr(g_szMaxBrightness, DEVICE_DEFAULT_MAX);
    return 1;
}

int32_t SetLevel(const char16_t* pszName, const int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    StoreLevel(pszName, *pnLevel);
    return 1;
}

// The six entry points' work, by name less the vendor's prefix.
int32_t GetBacklightMaxBrightness(int32_t* pnLevel)
{
    return GetLimit(g_szMaxBrightness, pnLevel, DEVICE_DEFAULT_MAX);
}
int32_t GetBacklightMinBrightness(int32_t* pnLevel)
{
    return GetLimit(g_szMinBrightness, pnLevel, DEVICE_DEFAULT_MIN);
}
int32_t SetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(g_szBatteryLevel, pnLevel);
}
int32_t SetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(g_szPowerLevel, pnLevel);
}
int32_t GetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(g_szBatteryLevel, pnLevel);
}
int32_t GetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(g_szPowerLevel, pnLevel);
}

// Load and unload run as the library's constructor and destructor
// functions, so the library registers nothing with the C library's exit
// handling.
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
