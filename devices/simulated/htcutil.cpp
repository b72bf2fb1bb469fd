// The simulated device: a stand-in for the vendor's backlight library that
// keeps its levels in the registry (devices/common/device.h) and drives no
// screen. It reports its limits as stored, even when they make no sense (a
// minimum above the maximum), so that the program's own clamping can be
// tried through it. A setter stores the level it is given, as given; a level
// never stored reads as the maximum. A build may leave entry points out of
// the device's export list to make a device that lacks them
// (devices/simulated/CMakeLists.txt).
#include "devices/common/device.h"

DeviceLimits DeviceGetLimits()
{
    return StoredLimits();
}

int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel)
{
    if (ReadStoredLevel(LevelName(bExternalPower), pnLevel) != STORED_VALUE)
        *pnLevel = StoredLimits().nMax;
    return 1;
}

int32_t DeviceSetLevel(bool bExternalPower, int32_t nLevel)
{
    StoreLevel(LevelName(bExternalPower), nLevel);
    return 1;
}
