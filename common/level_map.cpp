#include "common/level_map.h"

int32_t LevelToRaw(int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nLevel <= 0)
        return 0;
    if (nMaxRaw < 1)
        nMaxRaw = 1;
    if (nMaxLevel < 1 || nLevel >= nMaxLevel)
        return nMaxRaw;
    const int64_t nRaw =
        (2 * static_cast<int64_t>(nLevel) * nMaxRaw + nMaxLevel) / (2 * static_cast<int64_t>(nMaxLevel));
    return nRaw < 1 ? 1 : static_cast<int32_t>(nRaw);
}

int32_t RawToLevel(int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nRaw <= 0)
        return 0;
    if (nMaxLevel < 1)
        nMaxLevel = 1;
    if (nMaxRaw < 1 || nRaw >= nMaxRaw)
        return nMaxLevel;
    // The nearest L to nRaw * nMaxLevel / nMaxRaw, a half rounding up; a lit
    // screen below level 1's half reads as level 1.
    const int64_t nLevel = (2 * static_cast<int64_t>(nRaw) * nMaxLevel + nMaxRaw) / (2 * static_cast<int64_t>(nMaxRaw));
    return nLevel < 1 ? 1 : static_cast<int32_t>(nLevel);
}
