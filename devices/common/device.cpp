/*
 * Reads and writes registry values through one lazily opened hold of the key. Each access asks
 * KeyForReading or KeyForWriting for the key, and s_hold remembers how the opening went until
 * DeviceReleaseKey resets it. A query that fails for a reason other than absence is remembered
 * there too, and later accesses in that hold then get no key. The limits are cached in the same
 * hold, so a release also makes them be read afresh.
 */
#include "devices/common/device.h"

#include <stdio.h>
#include <stdlib.h>

#include "common/settings.h"
#include "devices/common/say.h"
#include "platform/core.h"

namespace {

// Shares nReadResult with the registry's result codes, so it must differ from all of them.
const int32_t KEY_NOT_READ = -1;

// The environment's own string, not a copy. Null or empty means no trace.
const char* s_pszTrace = nullptr;

// The hold of the key: what its first reading answered (or the first failure
// of a later read), the key, and the limits read while it is held.
struct Hold {
    int32_t nReadResult = KEY_NOT_READ;
    CoreRegKey hKey = nullptr;
    bool bLimitsRead = false;
    bool bLimitsSaid = false;
    DeviceLimits limits = {DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};
} s_hold;

// An absent key is no failure: reads then find nothing, and a write may create the key.
bool ReadFailed()
{
    return s_hold.nReadResult != KEY_NOT_READ && s_hold.nReadResult != CORE_ERROR_SUCCESS &&
           s_hold.nReadResult != CORE_ERROR_FILE_NOT_FOUND;
}

bool IsAbsence(int32_t nResult)
{
    return nResult == CORE_ERROR_FILE_NOT_FOUND || nResult == CORE_ERROR_KEY_DELETED;
}

// The key, or null when it is absent or the registry cannot be read.
CoreRegKey KeyForReading()
{
    // Success, absence and failure are all remembered, so the opening is tried once in a hold.
    if (s_hold.nReadResult == KEY_NOT_READ) {
        s_hold.nReadResult = CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, REGISTRY_KEY, &s_hold.hKey);
        if (s_hold.nReadResult != CORE_ERROR_SUCCESS)
            s_hold.hKey = nullptr;
    }
    // After a failed query hKey is still open, kept for DeviceReleaseKey to close, but it is no
    // longer handed out.
    return ReadFailed() ? nullptr : s_hold.hKey;
}

// The key, made when a reading found it absent; null when the registry could
// not be read or the key could not be made.
CoreRegKey KeyForWriting()
{
    // Creates the key only after a reading found it absent, never after a failed one. If creation
    // fails, the result stays "not found" and the next write tries again.
    if (KeyForReading() == nullptr && s_hold.nReadResult == CORE_ERROR_FILE_NOT_FOUND) {
        CoreRegKey hKey = nullptr;
        if (CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, REGISTRY_KEY, 0, nullptr, 0, 0, nullptr, &hKey, nullptr) ==
            CORE_ERROR_SUCCESS) {
            s_hold.hKey = hKey;
            s_hold.nReadResult = CORE_ERROR_SUCCESS;
        }
    }
    return ReadFailed() ? nullptr : s_hold.hKey;
}

// Sorts a query's answer: a value, none, or a failure that ends the hold's
// reading.
StoredValue Sorted(int32_t nResult)
{
    // A value too big for the buffer still exists; the callers judge its size themselves.
    if (nResult == CORE_ERROR_SUCCESS || nResult == CORE_ERROR_MORE_DATA)
        return STORED_VALUE;
    if (IsAbsence(nResult))
        return STORED_NONE;
    // Replaces the earlier success, which makes ReadFailed true for the rest of the hold.
    s_hold.nReadResult = nResult;
    return STORED_UNREADABLE;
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
    CoreRegCloseKey(s_hold.hKey);
    // Besides the key this forgets the limits and that they were complained about, so a new hold
    // may say it again.
    s_hold = Hold();
}

StoredValue ReadStoredLevel(const char16_t* pszName, int32_t* pnLevel)
{
    const CoreRegKey hKey = KeyForReading();
    if (hKey == nullptr)
        return ReadFailed() ? STORED_UNREADABLE : STORED_NONE;
    uint8_t ab[4];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(ab);
    const StoredValue found = Sorted(CoreRegQueryValueEx(hKey, pszName, nullptr, &dwType, ab, &cb));
    if (found != STORED_VALUE)
        return found;
    // A value of another type or length counts as absent, and *pnLevel is left alone.
    if (dwType != CORE_REG_DWORD || cb != sizeof(ab))
        return STORED_NONE;
    *pnLevel = static_cast<int32_t>(CoreUnpackDword(ab));
    return STORED_VALUE;
}

int32_t StoredLevelOr(const char16_t* pszName, int32_t nDefault)
{
    int32_t nLevel = nDefault;
    return ReadStoredLevel(pszName, &nLevel) == STORED_VALUE ? nLevel : nDefault;
}

bool StoreLevel(const char16_t* pszName, int32_t nLevel)
{
    uint8_t ab[4];
    CorePackDword(ab, static_cast<uint32_t>(nLevel));
    const CoreRegKey hKey = KeyForWriting();
    return hKey != nullptr && CoreRegSetValueEx(hKey, pszName, 0, CORE_REG_DWORD, ab, sizeof(ab)) == CORE_ERROR_SUCCESS;
}

StoredValue ReadStoredText(const char16_t* pszName, char* pszText, uint32_t cbText, const char** ppszWhy)
{
    const CoreRegKey hKey = KeyForReading();
    if (hKey == nullptr)
        return ReadFailed() ? STORED_UNREADABLE : STORED_NONE;
    char16_t achText[256];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(achText);
    const int32_t nResult =
        CoreRegQueryValueEx(hKey, pszName, nullptr, &dwType, reinterpret_cast<uint8_t*>(achText), &cb);
    const StoredValue found = Sorted(nResult);
    if (found != STORED_VALUE)
        return found;
    // An odd number of bytes cannot be UTF-16 text.
    if (dwType != CORE_REG_SZ || cb % sizeof(char16_t) != 0) {
        *ppszWhy = "it is not text";
        return STORED_UNUSABLE;
    }
    // The text ends at its first zero character, or at the value's end (a
    // longer value fills the buffer, whose end then counts).
    const size_t cchRead = (cb < sizeof(achText) ? cb : sizeof(achText)) / sizeof(char16_t);
    size_t cch = 0;
    while (cch < cchRead && achText[cch] != 0)
        ++cch;
    // The terminator needs room as well: 8 characters want a cbText of 9.
    if (nResult == CORE_ERROR_MORE_DATA || cch + 1 > cbText) {
        *ppszWhy = "it is too long";
        return STORED_UNUSABLE;
    }
    for (size_t i = 0; i < cch; ++i) {
        // Checked before narrowing to char. A refusal here can leave characters without a
        // terminator in pszText, so callers may use it only with STORED_VALUE.
        if (achText[i] >= 0x80) {
            *ppszWhy = "it is not ASCII";
            return STORED_UNUSABLE;
        }
        pszText[i] = static_cast<char>(achText[i]);
    }
    pszText[cch] = 0;
    return STORED_VALUE;
}

bool StoreText(const char16_t* pszName, const char* pszText)
{
    char16_t achText[256];
    uint32_t cch = 0;
    for (; pszText[cch] != 0; ++cch) {
        // Stops at 255 characters, keeping the last place for the zero.
        if (cch + 1 >= sizeof(achText) / sizeof(achText[0]) || static_cast<unsigned char>(pszText[cch]) >= 0x80)
            return false;
        achText[cch] = static_cast<char16_t>(pszText[cch]);
    }
    achText[cch] = 0;
    // Asked for only once the text has passed, so refused text does not create the key.
    const CoreRegKey hKey = KeyForWriting();
    // The size is in bytes and includes the zero: "abc" is stored as 8 bytes.
    return hKey != nullptr &&
           CoreRegSetValueEx(hKey, pszName, 0, CORE_REG_SZ, reinterpret_cast<const uint8_t*>(achText),
                             (cch + 1) * sizeof(char16_t)) == CORE_ERROR_SUCCESS;
}

DeviceLimits StoredLimits()
{
    if (!s_hold.bLimitsRead) {
        s_hold.limits.nMin = StoredLevelOr(VALUE_MIN_BRIGHTNESS, DEVICE_DEFAULT_MIN);
        s_hold.limits.nMax = StoredLevelOr(VALUE_MAX_BRIGHTNESS, DEVICE_DEFAULT_MAX);
        s_hold.bLimitsRead = true;
    }
    return s_hold.limits;
}

// A registry that cannot be read counts here as a value that is absent.
bool MonitorsWanted()
{
    int32_t nStored = 0;
    const bool bStored = ReadStoredLevel(VALUE_MONITORS, &nStored) == STORED_VALUE;
    return SettingInEffect(g_monitorsSetting, bStored, static_cast<uint32_t>(nStored)) != 0;
}

DeviceLimits CheckedLimits()
{
    const DeviceLimits stored = StoredLimits();
    if (LimitsMakeSense(stored))
        return stored;
    // Said once a hold, however often the limits are asked for.
    if (!s_hold.bLimitsSaid) {
        s_hold.bLimitsSaid = true;
        // Printed unsigned, as the DWORD is stored: 0xFFFFFFFF shows as 4294967295, not -1.
        DeviceSay(
            "pellarin: the registry's MinBrightness %lu and MaxBrightness %lu make no sense "
            "(1 <= MinBrightness <= MaxBrightness <= %ld); levels %ld to %ld are used",
            static_cast<unsigned long>(static_cast<uint32_t>(stored.nMin)),
            static_cast<unsigned long>(static_cast<uint32_t>(stored.nMax)), static_cast<long>(DEVICE_LEVEL_LIMIT),
            static_cast<long>(DEVICE_DEFAULT_MIN), static_cast<long>(DEVICE_DEFAULT_MAX));
    }
    return DeviceLimits{DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};
}

void DeviceTrace(const char* pszEvent, const int32_t* pnLevel)
{
    if (s_pszTrace == nullptr || *s_pszTrace == 0)
        return;
    // Opened and closed for each event, so every line is in the file before the device goes on. A
    // file that cannot be opened is passed over silently.
    if (FILE* pFile = fopen(s_pszTrace, "a")) {
        if (pnLevel != nullptr)
            fprintf(pFile, "%s %ld\n", pszEvent, static_cast<long>(*pnLevel));
        else
            fprintf(pFile, "%s\n", pszEvent);
        fclose(pFile);
    }
}
