// The simulated device: a stand-in for the vendor's backlight library.
//
// It keeps its state in HKEY_CURRENT_USER\ControlPanel\BackLight:
//   Brightness      level used on battery          (DWORD)
//   ACBrightness    level used on external power   (DWORD)
//   MinBrightness   lowest level, 1 when absent    (DWORD)
//   MaxBrightness   highest level, 10 when absent  (DWORD)
// A setter stores the level it is given, as given; a level never stored
// reads as the maximum. A build may leave entry points out of the device's
// export list to make a device that lacks them (devices/devices.cmake).
//
// When HTCUTIL_TRACE names a file, the device appends one line to it for
// every load, entry-point call and unload, so tests can see what a run did.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "backlight/entry_points.h"
#include "platform/core.h"

namespace {

const char16_t s_szKey[] = u"ControlPanel\\BackLight";
const int32_t DEFAULT_MIN = 1;
const int32_t DEFAULT_MAX = 10;

// The library's one hold of its registry key: opened at the first
// entry-point call that finds the key (created by the first setter when it
// is absent) and closed when the library is unloaded, so that one run's reads
// and writes share one hold of the registry and the file is read once. The
// trace file is looked up once, at load. Load and unload run as the
// library's constructor and destructor functions, so the library registers
// nothing with the C library's exit handling.
class Device {
public:
    void Load()
    {
        m_pszTrace = getenv("HTCUTIL_TRACE");
        Trace("load");
    }
    void Unload()
    {
        CoreRegCloseKey(m_hKey);
        m_hKey = nullptr;
        Trace("unload");
    }

    // The key, or null when it does not exist.
    CoreRegKey KeyForReading()
    {
        if (m_hKey == nullptr)
            CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, &m_hKey);
        return m_hKey;
    }
    CoreRegKey KeyForWriting()
    {
        if (m_hKey == nullptr)
            CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, 0, nullptr, &m_hKey, nullptr);
        return m_hKey;
    }

    // Appends one line to the trace file, when there is one.
    void Trace(const char* pszEvent, const int32_t* pnLevel = nullptr) const
    {
        if (m_pszTrace == nullptr || *m_pszTrace == 0)
            return;
        if (FILE* pFile = fopen(m_pszTrace, "a")) {
            if (pnLevel != nullptr)
                fprintf(pFile, "%s %ld\n", pszEvent, static_cast<long>(*pnLevel));
            else
                fprintf(pFile, "%s\n", pszEvent);
            fclose(pFile);
        }
    }

private:
    const char* m_pszTrace;
    CoreRegKey m_hKey;
} s_device;

__attribute__((constructor)) void LoadDevice()
{
    s_device.Load();
}

__attribute__((destructor)) void UnloadDevice()
{
    s_device.Unload();
}

// The stored DWORD; false when it is absent or not a DWORD.
bool ReadLevel(const char16_t* pszName, int32_t* pnLevel)
{
    const CoreRegKey hKey = s_device.KeyForReading();
    uint8_t ab[4];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(ab);
    if (hKey == nullptr || CoreRegQueryValueEx(hKey, pszName, nullptr, &dwType, ab, &cb) != CORE_ERROR_SUCCESS ||
        dwType != CORE_REG_DWORD || cb != sizeof(ab))
        return false;
    *pnLevel = static_cast<int32_t>(CoreUnpackDword(ab));
    return true;
}

// A limit, or its default when none is stored.
int32_t GetLimit(const char16_t* pszName, int32_t* pnLevel, int32_t nDefault)
{
    if (pnLevel == nullptr)
        return 0;
    if (!ReadLevel(pszName, pnLevel))
        *pnLevel = nDefault;
    return 1;
}

// A level; one never stored reads as the maximum.
int32_t GetLevel(const char16_t* pszName, int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    if (!ReadLevel(pszName, pnLevel) && !ReadLevel(u"MaxBrightness", pnLevel))
        *pnLevel = DEFAULT_MAX;
    return 1;
}

int32_t SetLevel(const char16_t* pszName, const int32_t* pnLevel)
{
    if (pnLevel == nullptr)
        return 0;
    uint8_t ab[4];
    CorePackDword(ab, static_cast<uint32_t>(*pnLevel));
    if (const CoreRegKey hKey = s_device.KeyForWriting())
        CoreRegSetValueEx(hKey, pszName, 0, CORE_REG_DWORD, ab, sizeof(ab));
    return 1;
}

// The six entry points' work, by name less the vendor's prefix.
int32_t GetBacklightMaxBrightness(int32_t* pnLevel)
{
    return GetLimit(u"MaxBrightness", pnLevel, DEFAULT_MAX);
}
int32_t GetBacklightMinBrightness(int32_t* pnLevel)
{
    return GetLimit(u"MinBrightness", pnLevel, DEFAULT_MIN);
}
int32_t SetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(u"Brightness", pnLevel);
}
int32_t SetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return SetLevel(u"ACBrightness", pnLevel);
}
int32_t GetOnBatteryBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(u"Brightness", pnLevel);
}
int32_t GetOnPowerBrightnessLevel(int32_t* pnLevel)
{
    return GetLevel(u"ACBrightness", pnLevel);
}

}  // namespace

// The exported entry points: each is traced, the setters with their level.
#define EXPORT_ENTRY_POINT(name)                                              \
    extern "C" int32_t HTCUtil##name(int32_t* pnLevel)                        \
    {                                                                         \
        s_device.Trace("HTCUtil" #name, #name[0] == 'S' ? pnLevel : nullptr); \
        return name(pnLevel);                                                 \
    }
HTCUTIL_ENTRY_POINTS(EXPORT_ENTRY_POINT)
#undef EXPORT_ENTRY_POINT
