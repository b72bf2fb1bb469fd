// The simulated device: a stand-in for the vendor's backlight library.
//
// It keeps its state in HKEY_CURRENT_USER\ControlPanel\BackLight:
//   Brightness      level used on battery          (DWORD)
//   ACBrightness    level used on external power   (DWORD)
//   MinBrightness   lowest level, 1 when absent    (DWORD)
//   MaxBrightness   highest level, 10 when absent  (DWORD)
// A setter stores the level it is given, as given; a level never stored
// reads as the maximum. Each entry point can be left out of a build with
// SIMDEVICE_OMIT_<name> to make a device that lacks it.
//
// When HTCUTIL_TRACE names a file, the device appends one line to it for
// every load, entry-point call and unload, so tests can see what a run did.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/core.h"

namespace {

const char16_t s_szKey[] = u"ControlPanel\\BackLight";
const int32_t DEFAULT_MIN = 1;
const int32_t DEFAULT_MAX = 10;

class RegKey {
public:
    RegKey() = default;
    ~RegKey() { CoreRegCloseKey(m_hKey); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool Open() { return CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, &m_hKey) == CORE_ERROR_SUCCESS; }
    bool Create()
    {
        return CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, 0, nullptr, &m_hKey, nullptr) ==
               CORE_ERROR_SUCCESS;
    }
    CoreRegKey Get() const { return m_hKey; }

private:
    CoreRegKey m_hKey = nullptr;
};

// The stored DWORD; false when it is absent or not a DWORD.
bool ReadLevel(const RegKey& key, const char16_t* pszName, int32_t* pnLevel)
{
    uint8_t ab[4];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(ab);
    if (key.Get() == nullptr ||
        CoreRegQueryValueEx(key.Get(), pszName, nullptr, &dwType, ab, &cb) != CORE_ERROR_SUCCESS ||
        dwType != CORE_REG_DWORD || cb != sizeof(ab))
        return false;
    *pnLevel = static_cast<int32_t>(CoreUnpackDword(ab));
    return true;
}

void WriteLevel(const char16_t* pszName, int32_t nLevel)
{
    RegKey key;
    uint8_t ab[4];
    CorePackDword(ab, static_cast<uint32_t>(nLevel));
    if (key.Create())
        CoreRegSetValueEx(key.Get(), pszName, 0, CORE_REG_DWORD, ab, sizeof(ab));
}

void Trace(const char* pszEvent, const int32_t* pnLevel = nullptr)
{
    const char* pszPath = getenv("HTCUTIL_TRACE");
    if (pszPath == nullptr || *pszPath == 0)
        return;
    if (FILE* pFile = fopen(pszPath, "a")) {
        if (pnLevel != nullptr)
            fprintf(pFile, "%s %ld\n", pszEvent, static_cast<long>(*pnLevel));
        else
            fprintf(pFile, "%s\n", pszEvent);
        fclose(pFile);
    }
}

// Marks the library's load and unload in the trace.
struct LoadTrace {
    LoadTrace() { Trace("load"); }
    ~LoadTrace() { Trace("unload"); }
} s_loadTrace;

// A limit, or its default when none is stored.
int32_t GetLimit(const char16_t* pszName, int32_t* pnLevel, int32_t nDefault)
{
    if (pnLevel == nullptr)
        return 0;
    RegKey key;
    key.Open();
    if (!ReadLevel(key, pszName, pnLevel))
        *pnLevel = nDefault;
    return 1;
}

// A level; one never stored reads as the maximum.
int32_t GetLevel(const char16_t* pszName, int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    RegKey key;
    key.Open();
    if (!ReadLevel(key, pszName, pnLevel) && !ReadLevel(key, u"MaxBrightness", pnLevel))
        *pnLevel = DEFAULT_MAX;
    return 1;
}

int32_t SetLevel(const char16_t* pszName, const int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    WriteLevel(pszName, *pnLevel);
    return 1;
}

}  // namespace

extern "C" {

#ifndef SIMDEVICE_OMIT_GetBacklightMaxBrightness
int32_t HTCUtilGetBacklightMaxBrightness(int32_t* pnLevel)
{
    Trace("HTCUtilGetBacklightMaxBrightness");
    return GetLimit(u"MaxBrightness", pnLevel, DEFAULT_MAX);
}
#endif

#ifndef SIMDEVICE_OMIT_GetBacklightMinBrightness
int32_t HTCUtilGetBacklightMinBrightness(int32_t* pnLevel)
{
    Trace("HTCUtilGetBacklightMinBrightness");
    return GetLimit(u"MinBrightness", pnLevel, DEFAULT_MIN);
}
#endif

#ifndef SIMDEVICE_OMIT_SetOnBatteryBrightnessLevel
int32_t HTCUtilSetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    Trace("HTCUtilSetOnBatteryBrightnessLevel", pnLevel);
    return SetLevel(u"Brightness", pnLevel);
}
#endif

#ifndef SIMDEVICE_OMIT_SetOnPowerBrightnessLevel
int32_t HTCUtilSetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    Trace("HTCUtilSetOnPowerBrightnessLevel", pnLevel);
    return SetLevel(u"ACBrightness", pnLevel);
}
#endif

#ifndef SIMDEVICE_OMIT_GetOnBatteryBrightnessLevel
int32_t HTCUtilGetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    Trace("HTCUtilGetOnBatteryBrightnessLevel");
    return GetLevel(u"Brightness", pnLevel);
}
#endif

#ifndef SIMDEVICE_OMIT_GetOnPowerBrightnessLevel
int32_t HTCUtilGetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    Trace("HTCUtilGetOnPowerBrightnessLevel");
    return GetLevel(u"ACBrightness", pnLevel);
}
#endif

}  // extern "C"
