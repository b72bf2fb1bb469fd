// The active Windows power plan, through powrprof.dll loaded from the system
// folder only: its settings for external power (AC) and battery (DC), and
// the display brightness in it as a level. The power-plan device keeps its
// two levels there; the Windows companion reads them when the plug changes
// and switches the plan's adaptive brightness with the light sensor setting.
//
// Trouble is said with OutputDebugStringW, each kind once until
// RearmPlanReports: once per run for the device, once per event for the
// companion.
#pragma once

// powrprof.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <powrprof.h>
// clang-format on

#include <stdint.h>

#include "devices/common/device.h"
#include "devices/powerplan/system_library.h"

// The plan's video settings and, in them, the display brightness and the
// adaptive brightness (0 off, 1 on).
extern const GUID g_guidVideoSubgroup;
extern const GUID g_guidDisplayBrightness;
extern const GUID g_guidAdaptiveBrightness;

// Says the plan's trouble once (until RearmPlanReports).
void ReportPlanTrouble(const wchar_t* pszWhat, DWORD dwError);
// Lets every kind of trouble be said again.
void RearmPlanReports();

// powrprof.dll and the active plan for one use: the library is loaded from
// the system folder and released again, after the plan's GUID is freed with
// LocalFree, when the object goes.
class ActivePlan {
public:
    ActivePlan();
    ~ActivePlan();
    ActivePlan(const ActivePlan&) = delete;
    ActivePlan& operator=(const ActivePlan&) = delete;

    bool IsOpen() const { return m_pGuid != nullptr; }

    // A video setting's value for external power (AC) or battery (DC).
    DWORD Read(bool bExternalPower, const GUID& guidSetting, DWORD* pdwValue) const;
    DWORD Write(bool bExternalPower, const GUID& guidSetting, DWORD dwValue) const;
    // Applies the plan again, so that a written value shows at once.
    DWORD Apply() const;

private:
    const SystemLibrary m_library{L"powrprof.dll"};
    GUID* m_pGuid = nullptr;
    decltype(&PowerGetActiveScheme) m_pfnGetActiveScheme = nullptr;
    decltype(&PowerSetActiveScheme) m_pfnSetActiveScheme = nullptr;
    decltype(&PowerReadACValueIndex) m_pfnReadAC = nullptr;
    decltype(&PowerReadDCValueIndex) m_pfnReadDC = nullptr;
    decltype(&PowerWriteACValueIndex) m_pfnWriteAC = nullptr;
    decltype(&PowerWriteDCValueIndex) m_pfnWriteDC = nullptr;
};

// The plan's display brightness for external power (AC) or battery (DC),
// as a level within the limits (common/level_map.h); false when the
// plan cannot be read (said).
bool ReadPlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t* pnLevel);
// Writes the level as the plan's AC or DC display brightness and applies
// the plan; false when either failed (said).
bool WritePlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t nLevel);
