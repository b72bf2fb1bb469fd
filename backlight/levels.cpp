// Brightness of the current power source: set a level, or step the cycle
// 1 -> low step -> middle step (max / 2) -> max -> 1.
#include "backlight/levels.h"

#include "app/backlight_app.h"
#include "backlight/binding.h"
#include "platform/core.h"

static void ClampLevel(int32_t& nLevel)
{
    // Maximum first: a library whose minimum lies above its maximum gets
    // the minimum.
    if (nLevel > g_nMaxBrightness)
        nLevel = g_nMaxBrightness;
    if (nLevel < g_nMinBrightness)
        nLevel = g_nMinBrightness;
}

int32_t GetOnBatteryLevel()
{
    int32_t nLevel = 0;
    g_pfnGetOnBatteryBrightnessLevel(&nLevel);
    return nLevel;
}

int32_t GetOnPowerLevel()
{
    int32_t nLevel = 0;
    g_pfnGetOnPowerBrightnessLevel(&nLevel);
    return nLevel;
}

void SetOnBatteryLevel(int32_t nLevel)
{
    ClampLevel(nLevel);
    g_pfnSetOnBatteryBrightnessLevel(&nLevel);
}

void SetOnPowerLevel(int32_t nLevel)
{
    ClampLevel(nLevel);
    g_pfnSetOnPowerBrightnessLevel(&nLevel);
}

void CBacklightApp::SetBrightnessLevel(int32_t nLevel)
{
    if (CoreIsOnExternalPower(true))
        SetOnPowerLevel(nLevel);
    else
        SetOnBatteryLevel(nLevel);
}

void CBacklightApp::CycleBrightness()
{
    const bool bOnPower = CoreIsOnExternalPower(true);
    int32_t nCurrent = GetOnBatteryLevel();
    const int32_t nMiddle = g_nMaxBrightness / 2;
    if (bOnPower)
        nCurrent = GetOnPowerLevel();

    // Ties go forward: a level on a step moves to the next one.
    int32_t nNext;
    if (nCurrent >= g_nMaxBrightness || nCurrent < 1)
        nNext = 1;
    else if (nCurrent < m_nLowLevel)
        nNext = m_nLowLevel;
    else if (nCurrent < nMiddle)
        nNext = nMiddle;
    else
        nNext = g_nMaxBrightness;

    if (bOnPower)
        SetOnPowerLevel(nNext);
    else
        SetOnBatteryLevel(nNext);
}
