/*
 * Stands in for the operating system behind the platform layer's calls, using one process-wide
 * object that a test fills in beforehand and inspects afterwards. Loading the library or creating
 * the key hands out the address of a private token, and lookups, reads and writes compare the
 * handle they get with it. The vendor functions are found by name through a table, and their
 * levels live in the same object, so a level that is set can be read back. Because the state
 * outlives a single test, ResetFakePlatform has to run before each one.
 */
#include "tests/fake/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backlight/binding.h"
#include "platform/afx.h"
#include "platform/core.h"

FakePlatform fake;

namespace {

// Only the addresses of these two tokens matter: they give non-null handles that differ from each
// other, and nothing reads their values.
int libraryToken;
int keyToken;

// Keeps the low byte of each UTF-16 unit, so only ASCII text comes through unchanged; a null
// pointer gives an empty string.
std::string Narrow(const char16_t* psz)
{
    std::string s;
    for (; psz != nullptr && *psz != 0; ++psz)
        s += static_cast<char>(*psz);
    return s;
}

int32_t FakeGetBacklightMaxBrightness(int32_t* p)
{
    fake.calls.push_back("HTCUtilGetBacklightMaxBrightness");
    fake.maxAddress = p;
    *p = fake.maxBrightness;
    return 1;
}
int32_t FakeGetBacklightMinBrightness(int32_t* p)
{
    fake.calls.push_back("HTCUtilGetBacklightMinBrightness");
    fake.minAddress = p;
    *p = fake.minBrightness;
    return 1;
}
int32_t FakeSetOnBatteryBrightnessLevel(int32_t* p)
{
    fake.calls.push_back("HTCUtilSetOnBatteryBrightnessLevel " + std::to_string(*p));
    fake.batteryLevel = *p;
    return 1;
}
int32_t FakeSetOnPowerBrightnessLevel(int32_t* p)
{
    fake.calls.push_back("HTCUtilSetOnPowerBrightnessLevel " + std::to_string(*p));
    fake.powerLevel = *p;
    return 1;
}
int32_t FakeGetOnBatteryBrightnessLevel(int32_t* p)
{
    fake.calls.push_back("HTCUtilGetOnBatteryBrightnessLevel");
    *p = fake.batteryLevel;
    return 1;
}
int32_t FakeGetOnPowerBrightnessLevel(int32_t* p)
{
    fake.calls.push_back("HTCUtilGetOnPowerBrightnessLevel");
    *p = fake.powerLevel;
    return 1;
}

// Builds one table row per listed name: GetBacklightMaxBrightness becomes
// "HTCUtilGetBacklightMaxBrightness" paired with FakeGetBacklightMaxBrightness. A name added to
// the list without a matching Fake function does not compile.
#define FAKE_ENTRY_POINT(name, bSetsLevel) {"HTCUtil" #name, Fake##name},
const std::map<std::string, PFN_BRIGHTNESS> entryPoints = {HTCUTIL_ENTRY_POINTS(FAKE_ENTRY_POINT)};
#undef FAKE_ENTRY_POINT

}  // namespace

// Matches the whole recorded line, arguments included: setting level 5 on battery is found only as
// "HTCUtilSetOnBatteryBrightnessLevel 5".
bool FakePlatform::Called(const std::string& call) const
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void ResetFakePlatform()
{
    fake = FakePlatform();
    // These variables belong to the program, not to the fake, so the assignment above leaves them
    // alone; uncleared, they would carry one test's library handle and function pointers into the
    // next.
    g_hBacklightLib = nullptr;
#define CLEAR_ENTRY_POINT(name, bSetsLevel) g_pfn##name = nullptr;
    HTCUTIL_ENTRY_POINTS(CLEAR_ENTRY_POINT)
#undef CLEAR_ENTRY_POINT
    g_nMaxBrightness = 0;
    g_nMinBrightness = 0;
}

// ---- Core services ---------------------------------------------------------

const char16_t* CoreGetCommandLine()
{
    // The pointer refers to the fake's own string, so changing commandLine or resetting the fake
    // invalidates it.
    return fake.commandLine.c_str();
}

CoreLibrary CoreLoadLibrary(const char16_t* pszFileName)
{
    // Recorded before the presence check, so a failed attempt to load shows up too.
    fake.calls.push_back("LoadLibrary " + Narrow(pszFileName));
    if (!fake.libraryPresent)
        return nullptr;
    ++fake.loadedCount;
    return reinterpret_cast<CoreLibrary>(&libraryToken);
}

CoreProc CoreGetProcAddress(CoreLibrary hLibrary, const char16_t* pszProcName)
{
    const std::string name = Narrow(pszProcName);
    fake.calls.push_back("GetProcAddress " + name);
    const auto it = entryPoints.find(name);
    // A name in missingEntryPoints fails just like an unknown one, which lets a test present a
    // library that lacks some functions.
    if (hLibrary != reinterpret_cast<CoreLibrary>(&libraryToken) || it == entryPoints.end() ||
        fake.missingEntryPoints.count(name) != 0)
        return nullptr;
    return reinterpret_cast<CoreProc>(it->second);
}

int CoreFreeLibrary(CoreLibrary hLibrary)
{
    fake.calls.push_back("FreeLibrary");
    if (hLibrary != reinterpret_cast<CoreLibrary>(&libraryToken))
        return 0;
    --fake.loadedCount;
    return 1;
}

int CoreGetSystemPowerStatusEx2(uint8_t* pbRecord, uint32_t cbRecord, int bUpdate)
{
    fake.calls.push_back("PowerStatus " + std::to_string(cbRecord) + " " + std::to_string(bUpdate));
    // On failure the caller's record keeps whatever it held before the call.
    if (!fake.powerQueryWrites)
        return 0;
    pbRecord[0] = fake.acLineStatus;
    return 1;
}

int32_t CoreRegCreateKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, uint32_t dwReserved, char16_t* pszClass,
                           uint32_t dwOptions, uint32_t samDesired, void* pSecurityAttributes, CoreRegKey* phKey,
                           uint32_t* pdwDisposition)
{
    char args[160];
    snprintf(args, sizeof(args), "RegCreateKeyEx %#lx %s %u %s %u %u %s", static_cast<unsigned long>(hRoot),
             Narrow(pszSubKey).c_str(), dwReserved, pszClass ? "class" : "null", dwOptions, samDesired,
             pSecurityAttributes ? "security" : "null");
    fake.calls.push_back(args);
    // A refusal comes before any output or counter is touched, so openKeys counts successful
    // creations only.
    if (fake.keyCreateFails || hRoot != CORE_HKEY_CURRENT_USER || Narrow(pszSubKey) != "ControlPanel\\BackLight")
        return CORE_ERROR_ACCESS_DENIED;
    *pdwDisposition = fake.keyExists ? CORE_REG_OPENED_EXISTING_KEY : CORE_REG_CREATED_NEW_KEY;
    // Set only after the disposition was chosen from the old flag: with no key at first, one call
    // reports it as created and the next as already existing.
    fake.keyExists = true;
    ++fake.openKeys;
    *phKey = reinterpret_cast<CoreRegKey>(&keyToken);
    return CORE_ERROR_SUCCESS;
}

int32_t CoreRegOpenKeyEx(CoreRegRoot, const char16_t*, CoreRegKey*)
{
    return CORE_ERROR_ACCESS_DENIED;  // the program only ever creates or opens
}

int32_t CoreRegQueryValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t*, uint32_t* pdwType,
                            uint8_t* pbData, uint32_t* pcbData)
{
    fake.calls.push_back(std::string("RegQueryValueEx ") + Narrow(pszValueName) + (pbData ? " buffer" : " size"));
    if (hKey != reinterpret_cast<CoreRegKey>(&keyToken))
        return CORE_ERROR_INVALID_HANDLE;
    const auto it = fake.values.find(pszValueName);
    if (it == fake.values.end())
        return CORE_ERROR_FILE_NOT_FOUND;
    const auto cbStored = static_cast<uint32_t>(it->second.data.size());
    *pdwType = it->second.type;
    // A null buffer asks for the size alone and adds nothing to readCapacities.
    if (pbData == nullptr) {
        *pcbData = cbStored;
        return CORE_ERROR_SUCCESS;
    }
    fake.readCapacities.push_back(*pcbData);
    // Copies what fits but reports the full size: with 10 bytes stored and room for 4, 4 are
    // copied, the size becomes 10 and the result is CORE_ERROR_MORE_DATA.
    const uint32_t cbCopied = std::min(cbStored, *pcbData);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (cbCopied != 0)
        memcpy(pbData, it->second.data.data(), cbCopied);
    *pcbData = cbStored;
    return cbCopied < cbStored ? CORE_ERROR_MORE_DATA : CORE_ERROR_SUCCESS;
}

int32_t CoreRegSetValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t, uint32_t dwType,
                          const uint8_t* pbData, uint32_t cbData)
{
    fake.calls.push_back("RegSetValueEx " + Narrow(pszValueName));
    if (hKey != reinterpret_cast<CoreRegKey>(&keyToken))
        return CORE_ERROR_INVALID_HANDLE;
    // Replaces both type and data of an existing value, and copies the bytes, so the caller's
    // buffer need not outlive the call.
    fake.values[pszValueName] = FakeRegValue{dwType, std::vector<uint8_t>(pbData, pbData + cbData)};
    return CORE_ERROR_SUCCESS;
}

int32_t CoreRegCloseKey(CoreRegKey hKey)
{
    fake.calls.push_back(hKey == nullptr ? "RegCloseKey null" : "RegCloseKey");
    if (hKey == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    // Back at zero once each successful creation has been matched by a close.
    --fake.openKeys;
    return CORE_ERROR_SUCCESS;
}

// ---- Framework -------------------------------------------------------------

int AfxMessageBox(const char16_t* pszText, unsigned nType, unsigned nIDHelp)
{
    fake.calls.push_back("MessageBox");
    fake.boxes.push_back(FakeMessageBox{pszText, nType, nIDHelp});
    return 1;
}

void CoreOutOfMemory()
{
    // Ends the test process, so no caller continues after a failed allocation.
    abort();
}
