// A recording stand-in for dxva2.dll's monitor-configuration calls, for the
// power-plan device's tests under Wine (whose own dxva2 implements none of
// them).
//
// DXVA2_STANDIN_MONITORS describes the physical monitors behind every display
// monitor, separated by commas: "min-max" for one that takes brightness in
// that range, "refuse" for one that does not answer DDC/CI. A monitor's
// brightness lives in HKCU\Software\PellarinDxva2Standin ("Monitor<i>",
// the middle of its range when absent). Every call is appended as one line
// to the file that DXVA2_STANDIN_LOG names; when the library is unloaded it
// appends how many physical-monitor handles were never destroyed.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// clang-format off
#include <highlevelmonitorconfigurationapi.h>
#include <physicalmonitorenumerationapi.h>
// clang-format on

namespace {

const wchar_t s_szKey[] = L"Software\\PellarinDxva2Standin";
const DWORD MONITOR_SLOTS = 8;
const uintptr_t HANDLE_BASE = 0x5100;

struct Monitor {
    bool bRefuses;
    DWORD dwMin, dwMax;
};

int s_nOpen = 0;  // handles handed out and not destroyed

void Log(const char* pszFormat, ...)
{
    char szPath[MAX_PATH];
    if (GetEnvironmentVariableA("DXVA2_STANDIN_LOG", szPath, sizeof(szPath)) == 0)
        return;
    if (FILE* pFile = fopen(szPath, "a")) {
        va_list args;
        va_start(args, pszFormat);
        vfprintf(pFile, pszFormat, args);
        va_end(args);
        fputc('\n', pFile);
        fclose(pFile);
    }
}

// The monitors that DXVA2_STANDIN_MONITORS describes; answers their count.
DWORD ReadMonitors(Monitor* pMonitors)
{
    char szSpec[256];
    if (GetEnvironmentVariableA("DXVA2_STANDIN_MONITORS", szSpec, sizeof(szSpec)) == 0)
        return 0;
    DWORD n = 0;
    for (char* pszNext = strtok(szSpec, ","); pszNext != nullptr && n < MONITOR_SLOTS; pszNext = strtok(nullptr, ",")) {
        Monitor& monitor = pMonitors[n++];
        monitor.bRefuses = strcmp(pszNext, "refuse") == 0;
        unsigned long ulMin = 0, ulMax = 0;
        if (!monitor.bRefuses && sscanf(pszNext, "%lu-%lu", &ulMin, &ulMax) != 2)
            monitor.bRefuses = true;
        monitor.dwMin = ulMin;
        monitor.dwMax = ulMax;
    }
    return n;
}

// The monitor a handle stands for, or -1.
int IndexOf(HANDLE hMonitor)
{
    const uintptr_t n = reinterpret_cast<uintptr_t>(hMonitor) - HANDLE_BASE;
    return n < MONITOR_SLOTS ? static_cast<int>(n) : -1;
}

void ValueName(int i, wchar_t* pszName)
{
    _snwprintf(pszName, 16, L"Monitor%d", i);
}

DWORD ReadCurrent(int i, const Monitor& monitor)
{
    wchar_t szName[16];
    ValueName(i, szName);
    DWORD dwValue = (monitor.dwMin + monitor.dwMax) / 2, cb = sizeof(dwValue);
    RegGetValueW(HKEY_CURRENT_USER, s_szKey, szName, RRF_RT_REG_DWORD, nullptr, &dwValue, &cb);
    return dwValue;
}

void WriteCurrent(int i, DWORD dwValue)
{
    wchar_t szName[16];
    ValueName(i, szName);
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(hKey, szName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
        RegCloseKey(hKey);
    }
}

}  // namespace

extern "C" {

BOOL WINAPI GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR, DWORD* pdwCount)
{
    Monitor aMonitors[MONITOR_SLOTS];
    *pdwCount = ReadMonitors(aMonitors);
    Log("GetNumberOfPhysicalMonitorsFromHMONITOR %lu", static_cast<unsigned long>(*pdwCount));
    return TRUE;
}

BOOL WINAPI GetPhysicalMonitorsFromHMONITOR(HMONITOR, DWORD dwCount, PHYSICAL_MONITOR* pMonitors)
{
    Monitor aMonitors[MONITOR_SLOTS];
    const DWORD dwKnown = ReadMonitors(aMonitors);
    Log("GetPhysicalMonitorsFromHMONITOR %lu", static_cast<unsigned long>(dwCount));
    if (dwCount > dwKnown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        pMonitors[i].hPhysicalMonitor = reinterpret_cast<HANDLE>(HANDLE_BASE + i);
        _snwprintf(pMonitors[i].szPhysicalMonitorDescription, PHYSICAL_MONITOR_DESCRIPTION_SIZE, L"Monitor %lu",
                   static_cast<unsigned long>(i));
        ++s_nOpen;
    }
    return TRUE;
}

BOOL WINAPI DestroyPhysicalMonitors(DWORD dwCount, PHYSICAL_MONITOR* pMonitors)
{
    Log("DestroyPhysicalMonitors %lu", static_cast<unsigned long>(dwCount));
    for (DWORD i = 0; i < dwCount; ++i)
        if (IndexOf(pMonitors[i].hPhysicalMonitor) >= 0)
            --s_nOpen;
    return TRUE;
}

BOOL WINAPI GetMonitorBrightness(HANDLE hMonitor, DWORD* pdwMin, DWORD* pdwCurrent, DWORD* pdwMax)
{
    Monitor aMonitors[MONITOR_SLOTS];
    const DWORD dwKnown = ReadMonitors(aMonitors);
    const int i = IndexOf(hMonitor);
    if (i < 0 || static_cast<DWORD>(i) >= dwKnown || aMonitors[i].bRefuses) {
        Log("GetMonitorBrightness %d refused", i);
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *pdwMin = aMonitors[i].dwMin;
    *pdwMax = aMonitors[i].dwMax;
    *pdwCurrent = ReadCurrent(i, aMonitors[i]);
    Log("GetMonitorBrightness %d %lu %lu %lu", i, static_cast<unsigned long>(*pdwMin),
        static_cast<unsigned long>(*pdwCurrent), static_cast<unsigned long>(*pdwMax));
    return TRUE;
}

BOOL WINAPI SetMonitorBrightness(HANDLE hMonitor, DWORD dwValue)
{
    Monitor aMonitors[MONITOR_SLOTS];
    const DWORD dwKnown = ReadMonitors(aMonitors);
    const int i = IndexOf(hMonitor);
    if (i < 0 || static_cast<DWORD>(i) >= dwKnown || aMonitors[i].bRefuses || dwValue < aMonitors[i].dwMin ||
        dwValue > aMonitors[i].dwMax) {
        Log("SetMonitorBrightness %d %lu refused", i, static_cast<unsigned long>(dwValue));
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    WriteCurrent(i, dwValue);
    Log("SetMonitorBrightness %d %lu", i, static_cast<unsigned long>(dwValue));
    return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, void*)
{
    if (dwReason == DLL_PROCESS_DETACH)
        Log("handles not destroyed %d", s_nOpen);
    return TRUE;
}

}  // extern "C"
