#include "common/scale.h"

#include "common/level_map.h"

namespace {

// The relative luminance 0..1 of a CIE 1976 lightness 0..100.
double LuminanceOfLightness(double dLightness)
{
    const double dKappa = 24389.0 / 27.0;  // the slope of the curve's linear foot
    if (dLightness <= 8.0)
        return dLightness / dKappa;
    const double dRoot = (dLightness + 16.0) / 116.0;
    return dRoot * dRoot * dRoot;
}

int32_t PerceptualLevelToRaw(int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw)
{
    const double dLightness = 100.0 * nLevel / nMaxLevel;
    const int32_t nRaw = static_cast<int32_t>(LuminanceOfLightness(dLightness) * nMaxRaw + 0.5);
    return nRaw < 1 ? 1 : nRaw;
}

// The raw values of the levels rise with the level (some may be equal), so
// the nearest is found by halving: the first level whose raw value reaches
// nRaw, or the one below it when that is strictly nearer.
int32_t PerceptualRawToLevel(int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw)
{
    int32_t nLow = 0, nHigh = nMaxLevel;  // raw(nHigh) >= nRaw > raw(nLow - 1)
    while (nLow < nHigh) {
        const int32_t nMiddle = nLow + (nHigh - nLow) / 2;
        if (ScaleLevelToRaw(Scale::kPerceptual, nMiddle, nMaxLevel, nMaxRaw) >= nRaw)
            nHigh = nMiddle;
        else
            nLow = nMiddle + 1;
    }
    if (nLow == 0)
        return 0;
    const int64_t nAbove = ScaleLevelToRaw(Scale::kPerceptual, nLow, nMaxLevel, nMaxRaw) - static_cast<int64_t>(nRaw);
    const int64_t nBelow =
        nRaw - static_cast<int64_t>(ScaleLevelToRaw(Scale::kPerceptual, nLow - 1, nMaxLevel, nMaxRaw));
    return nBelow < nAbove ? nLow - 1 : nLow;
}

// pszLower is lower-case ASCII.
bool EqualsIgnoringCase(const char* pszText, const char* pszLower)
{
    for (; *pszLower != 0; ++pszText, ++pszLower) {
        const char ch = *pszText >= 'A' && *pszText <= 'Z' ? static_cast<char>(*pszText - 'A' + 'a') : *pszText;
        if (ch != *pszLower)
            return false;
    }
    return *pszText == 0;
}

}  // namespace

int32_t ScaleLevelToRaw(Scale scale, int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nLevel <= 0 || nMaxLevel <= 0 || nMaxRaw <= 0)
        return 0;
    if (nLevel >= nMaxLevel)
        return nMaxRaw;
    return scale == Scale::kPerceptual ? PerceptualLevelToRaw(nLevel, nMaxLevel, nMaxRaw)
                                       : LevelToRaw(nLevel, nMaxLevel, nMaxRaw);
}

int32_t ScaleRawToLevel(Scale scale, int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nRaw <= 0 || nMaxLevel <= 0 || nMaxRaw <= 0)
        return 0;
    if (nRaw >= nMaxRaw)
        return nMaxLevel;
    const int32_t nLevel = scale == Scale::kPerceptual ? PerceptualRawToLevel(nRaw, nMaxLevel, nMaxRaw)
                                                       : RawToLevel(nRaw, nMaxLevel, nMaxRaw);
    return nLevel < 1 ? 1 : nLevel;
}

const char* ScaleName(Scale scale)
{
    return scale == Scale::kPerceptual ? "perceptual" : "linear";
}

bool ParseScale(const char* pszText, Scale* pScale)
{
    static const Scale s_aScales[] = {Scale::kPerceptual, Scale::kLinear};
    for (const Scale scale : s_aScales)
        if (EqualsIgnoringCase(pszText, ScaleName(scale))) {
            *pScale = scale;
            return true;
        }
    return false;
}
