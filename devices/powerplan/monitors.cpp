/*
 * Reads or sets the brightness of external monitors over DDC/CI. Both public calls fill a Visit
 * and hand it to VisitMonitors, which loads the library and enumerates the displays. VisitDisplay
 * then opens the physical monitors behind each display, reads each one's range and either sets the
 * level or takes the first reading. A monitor that fails is skipped and the rest still get their
 * turn. All reports share one flag, so the first trouble silences later ones until
 * RearmMonitorReports.
 */
#include "devices/powerplan/monitors.h"

// The monitor-configuration headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <highlevelmonitorconfigurationapi.h>
#include <physicalmonitorenumerationapi.h>
// clang-format on

#include "common/level_map.h"
#include "devices/powerplan/debug_line.h"
#include "devices/powerplan/system_library.h"

namespace {

bool s_bReported = false;

// Says once per run that a monitor was skipped, and why.
void Report(const wchar_t* pszWhat, DWORD dwError)
{
    SayOnce(&s_bReported, L"monitor", pszWhat, dwError);
}

// dxva2.dll, from the system folder, with the calls that brightness needs.
class MonitorApi {
public:
    MonitorApi()
    {
        // The chain stops at the first failure, and SetMonitorBrightness comes last, so its
        // pointer is non-null only when all the others were found too. IsLoaded relies on that:
        // keep it last, or change both.
        if (!m_library.IsLoaded() || !m_library.Resolve(m_pfnCount, "GetNumberOfPhysicalMonitorsFromHMONITOR") ||
            !m_library.Resolve(m_pfnGet, "GetPhysicalMonitorsFromHMONITOR") ||
            !m_library.Resolve(m_pfnDestroy, "DestroyPhysicalMonitors") ||
            !m_library.Resolve(m_pfnGetBrightness, "GetMonitorBrightness") ||
            !m_library.Resolve(m_pfnSetBrightness, "SetMonitorBrightness")) {
            Report(L"dxva2.dll cannot be loaded from the system folder", GetLastError());
            m_pfnSetBrightness = nullptr;
        }
    }

    bool IsLoaded() const { return m_pfnSetBrightness != nullptr; }

    decltype(&GetNumberOfPhysicalMonitorsFromHMONITOR) m_pfnCount = nullptr;
    decltype(&GetPhysicalMonitorsFromHMONITOR) m_pfnGet = nullptr;
    decltype(&DestroyPhysicalMonitors) m_pfnDestroy = nullptr;
    decltype(&GetMonitorBrightness) m_pfnGetBrightness = nullptr;
    decltype(&SetMonitorBrightness) m_pfnSetBrightness = nullptr;

private:
    const SystemLibrary m_library{L"dxva2.dll"};
};

// The physical monitors behind one display monitor, destroyed with the
// object.
class PhysicalMonitors {
public:
    PhysicalMonitors(const MonitorApi& api, HMONITOR hMonitor) : m_api(api)
    {
        DWORD dwCount = 0;
        if (!m_api.m_pfnCount(hMonitor, &dwCount)) {
            Report(L"its physical monitors cannot be counted", GetLastError());
            return;
        }
        // A display without physical monitors is no trouble, so nothing is reported.
        if (dwCount == 0)
            return;
        m_pMonitors =
            static_cast<PHYSICAL_MONITOR*>(HeapAlloc(GetProcessHeap(), 0, dwCount * sizeof(PHYSICAL_MONITOR)));
        if (m_pMonitors == nullptr)
            return;
        if (!m_api.m_pfnGet(hMonitor, dwCount, m_pMonitors)) {
            Report(L"its physical monitors cannot be opened", GetLastError());
            return;
        }
        // Set only once the handles are open. After any earlier return the count stays 0, so loops
        // do nothing and the destructor destroys no handles, while the array is still freed if it
        // was allocated.
        m_dwCount = dwCount;
    }
    ~PhysicalMonitors()
    {
        // The handles go first, since they are read from the array that is freed next.
        if (m_dwCount != 0)
            m_api.m_pfnDestroy(m_dwCount, m_pMonitors);
        if (m_pMonitors != nullptr)
            HeapFree(GetProcessHeap(), 0, m_pMonitors);
    }
    // A copy would destroy the same handles and free the same array a second time.
    PhysicalMonitors(const PhysicalMonitors&) = delete;
    PhysicalMonitors& operator=(const PhysicalMonitors&) = delete;

    DWORD Count() const { return m_dwCount; }
    HANDLE operator[](DWORD i) const { return m_pMonitors[i].hPhysicalMonitor; }

private:
    // Held by reference, so the MonitorApi must outlive this object; VisitMonitors keeps it on its
    // stack for the whole enumeration.
    const MonitorApi& m_api;
    PHYSICAL_MONITOR* m_pMonitors = nullptr;
    DWORD m_dwCount = 0;
};

// A monitor's range and what it shows now; false when it refuses.
struct Brightness {
    DWORD dwMin = 0, dwCurrent = 0, dwMax = 0;
};
bool ReadBrightness(const MonitorApi& api, HANDLE hMonitor, Brightness* pBrightness)
{
    if (!api.m_pfnGetBrightness(hMonitor, &pBrightness->dwMin, &pBrightness->dwCurrent, &pBrightness->dwMax)) {
        Report(L"a monitor does not take brightness over DDC/CI; skipped", GetLastError());
        return false;
    }
    // Past this check dwMax - dwMin lies in 1..INT32_MAX, so VisitDisplay can cast it to int32_t.
    // dwCurrent is not checked here.
    if (pBrightness->dwMax <= pBrightness->dwMin || pBrightness->dwMax > INT32_MAX) {
        Report(L"a monitor reports a brightness range that makes no sense; skipped", 0);
        return false;
    }
    return true;
}

// What to do with each physical monitor, over EnumDisplayMonitors.
struct Visit {
    const MonitorApi* pApi;
    int32_t nMaxLevel;
    int32_t nLevel;  // the level to set, or the level read
    bool bSet;       // set the level, or read the first monitor's
    int nDone = 0;   // monitors set, or 1 once one was read
};

BOOL CALLBACK VisitDisplay(HMONITOR hMonitor, HDC, LPRECT, LPARAM lParam)
{
    Visit& visit = *reinterpret_cast<Visit*>(lParam);
    const PhysicalMonitors monitors(*visit.pApi, hMonitor);
    for (DWORD i = 0; i < monitors.Count(); ++i) {
        Brightness brightness;
        if (!ReadBrightness(*visit.pApi, monitors[i], &brightness))
            continue;
        const int32_t nRange = static_cast<int32_t>(brightness.dwMax - brightness.dwMin);
        if (!visit.bSet) {
            // A current value below the minimum wraps around and comes out negative in the cast: 5
            // with a minimum of 10 gives -5, which the next line takes as 0.
            const int32_t nShown = static_cast<int32_t>(brightness.dwCurrent - brightness.dwMin);
            visit.nLevel = RawToLevel(nShown < 0 ? 0 : nShown, visit.nMaxLevel, nRange);
            visit.nDone = 1;
            return FALSE;  // the first monitor that answers is enough
        }
        // Levels map onto steps counted from the monitor's minimum, so that minimum is added back:
        // in a range of 20..100, step 40 is written as 60.
        const DWORD dwValue = brightness.dwMin + static_cast<DWORD>(LevelToRaw(visit.nLevel, visit.nMaxLevel, nRange));
        if (visit.pApi->m_pfnSetBrightness(monitors[i], dwValue))
            ++visit.nDone;
        else
            Report(L"a monitor refused its brightness; skipped", GetLastError());
    }
    return TRUE;
}

int VisitMonitors(Visit& visit)
{
    const MonitorApi api;
    if (!api.IsLoaded())
        return 0;
    visit.pApi = &api;
    // The call returns only after the last callback, so pointers to locals stay valid throughout.
    // nDone carries the result, because a reading ends the enumeration early on purpose.
    EnumDisplayMonitors(nullptr, nullptr, VisitDisplay, reinterpret_cast<LPARAM>(&visit));
    return visit.nDone;
}

}  // namespace

void RearmMonitorReports()
{
    s_bReported = false;
}

// Answers how many monitors took the level; 0 covers both a library that did not load and no
// monitor that accepted it.
int SetMonitorLevels(int32_t nLevel, int32_t nMaxLevel)
{
    Visit visit = {nullptr, nMaxLevel, nLevel, true};
    return VisitMonitors(visit);
}

bool ReadMonitorLevel(int32_t nMaxLevel, int32_t* pnLevel)
{
    Visit visit = {nullptr, nMaxLevel, 0, false};
    // On failure *pnLevel is left as it was.
    if (VisitMonitors(visit) == 0)
        return false;
    *pnLevel = visit.nLevel;
    return true;
}
