// The levels a device keeps, as every device and the companion count them:
// 1 to MaxBrightness, within the limits stored in the registry.
#pragma once

#include <stdint.h>

const int32_t DEVICE_DEFAULT_MIN = 1;
const int32_t DEVICE_DEFAULT_MAX = 10;
// The highest MaxBrightness that makes sense: a cycle of four steps over more
// levels than this is a mistake in the registry, not a screen.
const int32_t DEVICE_LEVEL_LIMIT = 10000;

struct DeviceLimits {
    int32_t nMin;
    int32_t nMax;
};

// Whether limits make sense: 1 <= min <= max <= DEVICE_LEVEL_LIMIT.
inline bool LimitsMakeSense(const DeviceLimits& limits)
{
    return limits.nMin >= 1 && limits.nMin <= limits.nMax && limits.nMax <= DEVICE_LEVEL_LIMIT;
}

// The level within the limits: the maximum first, then the minimum.
inline int32_t ClampLevel(int32_t nLevel, const DeviceLimits& limits)
{
    if (nLevel > limits.nMax)
        nLevel = limits.nMax;
    if (nLevel < limits.nMin)
        nLevel = limits.nMin;
    return nLevel;
}
