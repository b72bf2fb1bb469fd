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
// percentage (devices/common/level_map.h); every level read or written is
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
// powrprof.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <powrprof.h>
// clang-format on

#include "devices/common/device.h"
#include "devices/common/level_map.h"
#include "devices/powerplan/debug_line.h"
#include "devices/powerplan/monitors.h"
#include "devices/powerplan/system_library.h"
#include "platform/core.h"

namespace {

// The plan's video settings and, in them, the display brightness.
const GUID s_guidVideoSubgroup = {0x7516b95f, 0xf776, 0x4464, {0x8c, 0x53, 0x06, 0x16, 0x7f, 0x40, 0xcc, 0x99}};
const GUID s_guidBrightness = {0xaded5e82, 0xb909, 0x4619, {0x99, 0x49, 0xf5, 0xd7, 0x1d, 0xac, 0x0b, 0xcb}};
const int32_t MAX_PERCENT = 100;

bool s_bReported = false;

// Says once per run why the plan could not be used.
void Report(const wchar_t* pszWhat, DWORD dwError)
{
    SayOnce(&s_bReported, L"power plan", pszWhat, dwError);
}

// powrprof.dll and the active plan for one call: the library is loaded from
// the system folder and released again, after the plan's GUID is freed with
// LocalFree, when the object goes.
class ActivePlan {
public:
    ActivePlan()
    {
        if (!m_library.IsLoaded() || !m_library.Resolve(m_pfnGetActiveScheme, "PowerGetActiveScheme") ||
            !m_library.Resolve(m_pfnSetActiveScheme, "PowerSetActiveScheme") ||
            !m_library.Resolve(m_pfnReadAC, "PowerReadACValueIndex") ||
            !m_library.Resolve(m_pfnReadDC, "PowerReadDCValueIndex") ||
            !m_library.Resolve(m_pfnWriteAC, "PowerWriteACValueIndex") ||
            !m_library.Resolve(m_pfnWriteDC, "PowerWriteDCValueIndex")) {
            Report(L"powrprof.dll cannot be loaded from the system folder", GetLastError());
            return;
        }
        const DWORD dwError = m_pfnGetActiveScheme(nullptr, &m_pGuid);
        if (dwError != ERROR_SUCCESS) {
            m_pGuid = nullptr;
            Report(L"no active plan", dwError);
        }
    }
    ~ActivePlan()
    {
        if (m_pGuid != nullptr)
            LocalFree(m_pGuid);
    }
    ActivePlan(const ActivePlan&) = delete;
    ActivePlan& operator=(const ActivePlan&) = delete;

    bool IsOpen() const { return m_pGuid != nullptr; }

    // The plan's value for external power (AC) or battery (DC).
    DWORD Read(bool bExternalPower, DWORD* pdwValue) const
    {
        return (bExternalPower ? m_pfnReadAC : m_pfnReadDC)(nullptr, m_pGuid, &s_guidVideoSubgroup, &s_guidBrightness,
                                                            pdwValue);
    }
    DWORD Write(bool bExternalPower, DWORD dwValue) const
    {
        return (bExternalPower ? m_pfnWriteAC : m_pfnWriteDC)(nullptr, m_pGuid, &s_guidVideoSubgroup, &s_guidBrightness,
                                                              dwValue);
    }
    // Applies the plan again, so that a written value shows at once.
    DWORD Apply() const { return m_pfnSetActiveScheme(nullptr, m_pGuid); }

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

// The plan's value for external power (AC) or battery (DC), as a level.
bool ReadPlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t* pnLevel)
{
    ActivePlan plan;
    if (!plan.IsOpen())
        return false;
    DWORD dwPercent = 0;
    const DWORD dwError = plan.Read(bExternalPower, &dwPercent);
    if (dwError != ERROR_SUCCESS) {
        Report(bExternalPower ? L"the plugged-in brightness cannot be read" : L"the battery brightness cannot be read",
               dwError);
        return false;
    }
    const int32_t nPercent =
        dwPercent > static_cast<DWORD>(MAX_PERCENT) ? MAX_PERCENT : static_cast<int32_t>(dwPercent);
    *pnLevel = ClampLevel(RawToLevel(nPercent, limits.nMax, MAX_PERCENT), limits);
    return true;
}

// Writes the level into the plan's AC or DC value and applies the plan.
bool WritePlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t nLevel)
{
    ActivePlan plan;
    if (!plan.IsOpen())
        return false;
    const DWORD dwPercent = static_cast<DWORD>(LevelToRaw(nLevel, limits.nMax, MAX_PERCENT));
    DWORD dwError = plan.Write(bExternalPower, dwPercent);
    if (dwError != ERROR_SUCCESS) {
        Report(bExternalPower ? L"the plugged-in brightness cannot be written"
                              : L"the battery brightness cannot be written",
               dwError);
        return false;
    }
    dwError = plan.Apply();
    if (dwError != ERROR_SUCCESS) {
        Report(L"the plan cannot be applied again", dwError);
        return false;
    }
    return true;
}

}  // namespace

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
