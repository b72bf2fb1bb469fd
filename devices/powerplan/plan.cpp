/*
 * Reads and writes the display brightness stored in the active plan, once for external power and
 * once for battery. ReadPlanLevel and WritePlanLevel each build an ActivePlan on the stack, stop
 * unless IsOpen, and convert between the plan's percent and the caller's level. The ActivePlan
 * methods hand back the raw Windows error code, and the two functions turn it into a report and
 * false. The report flag is shared by the whole process, not kept per object.
 */
#include "devices/powerplan/plan.h"

#include "common/level_map.h"
#include "devices/powerplan/debug_line.h"

const GUID g_guidVideoSubgroup = {0x7516b95f, 0xf776, 0x4464, {0x8c, 0x53, 0x06, 0x16, 0x7f, 0x40, 0xcc, 0x99}};
const GUID g_guidDisplayBrightness = {0xaded5e82, 0xb909, 0x4619, {0x99, 0x49, 0xf5, 0xd7, 0x1d, 0xac, 0x0b, 0xcb}};
const GUID g_guidAdaptiveBrightness = {0xfbd9aa66, 0x9553, 0x4097, {0xba, 0x44, 0xed, 0x6e, 0x9d, 0x65, 0xea, 0xb8}};

namespace {

const int32_t MAX_PERCENT = 100;

bool s_bReported = false;

}  // namespace

void ReportPlanTrouble(const wchar_t* pszWhat, DWORD dwError)
{
    SayOnce(&s_bReported, L"power plan", pszWhat, dwError);
}

void RearmPlanReports()
{
    s_bReported = false;
}

ActivePlan::ActivePlan()
{
    // The chain stops at the first failure, so GetLastError still belongs to that step. Some
    // pointers may then stay null, but so does m_pGuid, and IsOpen answers false.
    if (!m_library.IsLoaded() || !m_library.Resolve(m_pfnGetActiveScheme, "PowerGetActiveScheme") ||
        !m_library.Resolve(m_pfnSetActiveScheme, "PowerSetActiveScheme") ||
        !m_library.Resolve(m_pfnReadAC, "PowerReadACValueIndex") ||
        !m_library.Resolve(m_pfnReadDC, "PowerReadDCValueIndex") ||
        !m_library.Resolve(m_pfnWriteAC, "PowerWriteACValueIndex") ||
        !m_library.Resolve(m_pfnWriteDC, "PowerWriteDCValueIndex")) {
        ReportPlanTrouble(L"powrprof.dll cannot be loaded from the system folder", GetLastError());
        return;
    }
    const DWORD dwError = m_pfnGetActiveScheme(nullptr, &m_pGuid);
    if (dwError != ERROR_SUCCESS) {
        // Null again, so that IsOpen says no and the destructor frees nothing.
        m_pGuid = nullptr;
        ReportPlanTrouble(L"no active plan", dwError);
    }
}

ActivePlan::~ActivePlan()
{
    if (m_pGuid != nullptr)
        LocalFree(m_pGuid);
}

// Call only when IsOpen: otherwise the function pointer may be null.
DWORD ActivePlan::Read(bool bExternalPower, const GUID& guidSetting, DWORD* pdwValue) const
{
    return (bExternalPower ? m_pfnReadAC : m_pfnReadDC)(nullptr, m_pGuid, &g_guidVideoSubgroup, &guidSetting, pdwValue);
}

DWORD ActivePlan::Write(bool bExternalPower, const GUID& guidSetting, DWORD dwValue) const
{
    return (bExternalPower ? m_pfnWriteAC : m_pfnWriteDC)(nullptr, m_pGuid, &g_guidVideoSubgroup, &guidSetting,
                                                          dwValue);
}

DWORD ActivePlan::Apply() const
{
    return m_pfnSetActiveScheme(nullptr, m_pGuid);
}

bool ReadPlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t* pnLevel)
{
    ActivePlan plan;
    if (!plan.IsOpen())
        return false;
    DWORD dwPercent = 0;
    const DWORD dwError = plan.Read(bExternalPower, g_guidDisplayBrightness, &dwPercent);
    if (dwError != ERROR_SUCCESS) {
        ReportPlanTrouble(
            bExternalPower ? L"the plugged-in brightness cannot be read" : L"the battery brightness cannot be read",
            dwError);
        return false;
    }
    // Compared while still unsigned: a stored 0xFFFFFFFF becomes 100, where casting first would
    // give -1.
    const int32_t nPercent =
        dwPercent > static_cast<DWORD>(MAX_PERCENT) ? MAX_PERCENT : static_cast<int32_t>(dwPercent);
    *pnLevel = ClampLevel(RawToLevel(nPercent, limits.nMax, MAX_PERCENT), limits);
    return true;
}

bool WritePlanLevel(bool bExternalPower, const DeviceLimits& limits, int32_t nLevel)
{
    ActivePlan plan;
    if (!plan.IsOpen())
        return false;
    const DWORD dwPercent = static_cast<DWORD>(LevelToRaw(nLevel, limits.nMax, MAX_PERCENT));
    DWORD dwError = plan.Write(bExternalPower, g_guidDisplayBrightness, dwPercent);
    // On failure the plan is not applied. When only Apply fails, the answer is false too, although
    // the value has already been written.
    if (dwError != ERROR_SUCCESS) {
        ReportPlanTrouble(bExternalPower ? L"the plugged-in brightness cannot be written"
                                         : L"the battery brightness cannot be written",
                          dwError);
        return false;
    }
    dwError = plan.Apply();
    if (dwError != ERROR_SUCCESS) {
        ReportPlanTrouble(L"the plan cannot be applied again", dwError);
        return false;
    }
    return true;
}
