#include "devices/common/device.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/core.h"

const char16_t g_szMinBrightness[] = u"MinBrightness";
const char16_t g_szMaxBrightness[] = u"MaxBrightness";
const char16_t g_szBatteryLevel[] = u"Brightness";
const char16_t g_szPowerLevel[] = u"ACBrightness";

namespace {

const char16_t s_szKey[] = u"ControlPanel\\BackLight";

const char* s_pszTrace = nullptr;
CoreRegKey s_hKey = nullptr;
int32_t s_nMaxLevel = -1;  // -1 until read

CoreRegKey KeyForReading()
{
    if (s_hKey == nullptr)
        CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, &s_hKey);
    return s_hKey;
}

CoreRegKey KeyForWriting()
{
    if (s_hKey == nullptr)
        CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, 0, nullptr, &s_hKey, nullptr);
    return s_hKey;
}

}  // namespace

void DeviceLoad()
{
    s_pszTrace = getenv("HTCUTIL_TRACE");
    DeviceTrace("load");
}

void DeviceUnload()
{
    DeviceReleaseKey();
    DeviceTrace("unload");
}

void DeviceReleaseKey()
{
    CoreRegCloseKey(s_hKey);
    s_hKey = nullptr;
    s_nMaxLevel = -1;
}

const char16_t* LevelName(bool bExternalPower)
{
    return bExternalPower ? g_szPowerLevel : g_szBatteryLevel;
}

int32_t DeviceMaxLevel()
{
    if (s_nMaxLevel < 0)
        s_nMaxLevel = StoredLevelOr(g_szMaxBrightness, DEVICE_DEFAULT_MAX);
    return s_nMaxLevel;
}

bool ReadStoredLevel(const char16_t* pszName, int32_t* pnLevel)
{
    const CoreRegKey hKey = KeyForReading();
    uint8_t ab[4];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(ab);
    if (hKey == nullptr || CoreRegQueryValueEx(hKey, pszName, nullptr, &dwType, ab, &cb) != CORE_ERROR_SUCCESS ||
        dwType != CORE_REG_DWORD || cb != sizeof(ab))
        return false;
    *pnLevel = static_cast<int32_t>(CoreUnpackDword(ab));
    return true;
}

int32_t StoredLevelOr(const char16_t* pszName, int32_t nDefault)
{
    int32_t nLevel = nDefault;
    return ReadStoredLevel(pszName, &nLevel) ? nLevel : nDefault;
}

bool StoreLevel(const char16_t* pszName, int32_t nLevel)
{
    uint8_t ab[4];
    CorePackDword(ab, static_cast<uint32_t>(nLevel));
    const CoreRegKey hKey = KeyForWriting();
    return hKey != nullptr && CoreRegSetValueEx(hKey, pszName, 0, CORE_REG_DWORD, ab, sizeof(ab)) == CORE_ERROR_SUCCESS;
}

bool ReadStoredText(const char16_t* pszName, char* pszText, uint32_t cbText)
{
    const CoreRegKey hKey = KeyForReading();
    char16_t achText[256];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(achText);
    if (hKey == nullptr ||
        CoreRegQueryValueEx(hKey, pszName, nullptr, &dwType, reinterpret_cast<uint8_t*>(achText), &cb) !=
            CORE_ERROR_SUCCESS ||
        dwType != CORE_REG_SZ || cb < sizeof(char16_t) || cb % sizeof(char16_t) != 0)
        return false;
    const size_t cch = cb / sizeof(char16_t) - 1;
    if (achText[cch] != 0 || cch + 1 > cbText)
        return false;
    // Panel names are ASCII; anything else cannot name one.
    for (size_t i = 0; i <= cch; ++i) {
        if (achText[i] >= 0x80)
            return false;
        pszText[i] = static_cast<char>(achText[i]);
    }
    return true;
}

void DeviceTrace(const char* pszEvent, const int32_t* pnLevel)
{
    if (s_pszTrace == nullptr || *s_pszTrace == 0)
        return;
    if (FILE* pFile = fopen(s_pszTrace, "a")) {
        if (pnLevel != nullptr)
            fprintf(pFile, "%s %ld\n", pszEvent, static_cast<long>(*pnLevel));
        else
            fprintf(pFile, "%s\n", pszEvent);
        fclose(pFile);
    }
}
