/*
 * Scales levels to raw screen values and back in 64-bit integers, rounding to the nearest.
 */
#include "devices/common/level_map.h"

int32_t LevelToRaw(int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nLevel <= 0 || nMaxLevel <= 0)
        return 0;
    if (nLevel >= nMaxLevel)
        return nMaxRaw;
    // Level 3 of 10 on 255: (1530 + 10) / 20 = 77, from 76.5.
    const int64_t nRaw =
        (2 * static_cast<int64_t>(nLevel) * nMaxRaw + nMaxLevel) / (2 * static_cast<int64_t>(nMaxLevel));
    // Level 1 of 10 on 4 rounds to 0 and is raised to 1.
    return nRaw < 1 ? 1 : static_cast<int32_t>(nRaw);
}

int32_t RawToLevel(int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nRaw <= 0 || nMaxLevel <= 0 || nMaxRaw <= 0)
        return 0;
    if (nRaw >= nMaxRaw)
        return nMaxLevel;
    // The nearest L to nRaw * nMaxLevel / nMaxRaw, a half rounding up.
    return static_cast<int32_t>((2 * static_cast<int64_t>(nRaw) * nMaxLevel + nMaxRaw) /
                                (2 * static_cast<int64_t>(nMaxRaw)));
}
