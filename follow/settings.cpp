/*
 * Reads and stores 32-bit values under one per-user registry key, which the constructor opens and
 * the object holds until it is destroyed. The result of that opening decides what reads answer: a
 * missing key makes each value absent, any other error makes each read fail. A store makes the key
 * when none is open, and later reads use it.
 */
#include "follow/settings.h"

#include "devices/common/device.h"

const char16_t g_szLightDetectOn[] = u"LightDetectOn";

namespace {

const char16_t s_szKey[] = u"ControlPanel\\BackLight";

}  // namespace

// nBand indexes the tables unchecked, so it must be 0 to 5.
const char16_t* BandLevelName(bool bExternalPower, int nBand)
{
    static const char16_t* const s_apszPower[] = {u"ACLight0", u"ACLight1", u"ACLight2",
                                                  u"ACLight3", u"ACLight4", u"ACLight5"};
    static const char16_t* const s_apszBattery[] = {u"Light0", u"Light1", u"Light2", u"Light3", u"Light4", u"Light5"};
    return bExternalPower ? s_apszPower[nBand] : s_apszBattery[nBand];
}

Settings::Settings()
{
    const int32_t nResult = CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, &m_hKey);
    m_bAbsent = nResult == CORE_ERROR_FILE_NOT_FOUND;
    m_bFailed = nResult != CORE_ERROR_SUCCESS && !m_bAbsent;
}

// *pnValue is written only with kValue, so a caller's default survives the other outcomes.
Stored Settings::ReadDword(const char16_t* pszName, int32_t* pnValue)
{
    if (m_bFailed)
        return Stored::kFailed;
    if (m_hKey == nullptr)
        return Stored::kAbsent;
    uint8_t ab[4];
    uint32_t dwType = 0;
    // Goes in as the room in ab and comes back as the stored size: a two-byte value succeeds with
    // cb 2 and counts as absent below.
    uint32_t cb = sizeof(ab);
    const int32_t nResult = CoreRegQueryValueEx(m_hKey, pszName, nullptr, &dwType, ab, &cb);
    if (nResult == CORE_ERROR_FILE_NOT_FOUND)
        return Stored::kAbsent;
    // A value of another type or size is no DWORD: as the device reads it,
    // it is not there.
    if (nResult == CORE_ERROR_MORE_DATA)
        return Stored::kAbsent;
    if (nResult != CORE_ERROR_SUCCESS)
        return Stored::kFailed;
    if (dwType != CORE_REG_DWORD || cb != sizeof(ab))
        return Stored::kAbsent;
    *pnValue = static_cast<int32_t>(CoreUnpackDword(ab));
    return Stored::kValue;
}

bool Settings::StoreDword(const char16_t* pszName, int32_t nValue)
{
    if (m_hKey == nullptr && CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, 0, nullptr, &m_hKey,
                                                nullptr) != CORE_ERROR_SUCCESS)
        return false;
    // Without this, a failed first opening would keep failing every later read.
    m_bAbsent = m_bFailed = false;
    uint8_t ab[4];
    CorePackDword(ab, static_cast<uint32_t>(nValue));
    return CoreRegSetValueEx(m_hKey, pszName, 0, CORE_REG_DWORD, ab, sizeof(ab)) == CORE_ERROR_SUCCESS;
}

bool Settings::ReadLimits(Limits* pLimits)
{
    pLimits->nMin = DEVICE_DEFAULT_MIN;
    pLimits->nMax = DEVICE_DEFAULT_MAX;
    const Stored min = ReadDword(g_szMinBrightness, &pLimits->nMin);
    const Stored max = ReadDword(g_szMaxBrightness, &pLimits->nMax);
    if (min == Stored::kFailed || max == Stored::kFailed)
        return false;
    // Checked as a pair after the defaults are filled in, since one stored value can clash with
    // the other's default.
    if (!LimitsMakeSense(DeviceLimits{pLimits->nMin, pLimits->nMax})) {
        pLimits->nMin = DEVICE_DEFAULT_MIN;
        pLimits->nMax = DEVICE_DEFAULT_MAX;
    }
    return true;
}
