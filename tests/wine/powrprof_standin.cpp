// A recording stand-in for powrprof.dll, for the power-plan device's tests
// under Wine (whose own powrprof implements none of these calls).
//
// It offers one plan, the GUID below, whose display-brightness values for AC
// and DC live in HKCU\Software\PellarinPowrprofStandin ("AC", "DC"; 50 and
// 30 when absent), and its adaptive-brightness values beside them
// ("AdaptAC", "AdaptDC"; 0 when absent). A setting that POWRPROF_STANDIN_WITHOUT
// names (its GUID), or any other setting, is not in the plan: its reads and
// writes answer ERROR_FILE_NOT_FOUND. Every call is appended as one line to the file that
// POWRPROF_STANDIN_LOG names, with the GUIDs it was given; when the library
// is unloaded it appends whether each plan it handed out was freed. The call
// that POWRPROF_STANDIN_FAIL names answers ERROR_ACCESS_DENIED instead.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace {

const GUID s_guidPlan = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
const GUID s_guidBrightness = {0xaded5e82, 0xb909, 0x4619, {0x99, 0x49, 0xf5, 0xd7, 0x1d, 0xac, 0x0b, 0xcb}};
const GUID s_guidAdaptive = {0xfbd9aa66, 0x9553, 0x4097, {0xba, 0x44, 0xed, 0x6e, 0x9d, 0x65, 0xea, 0xb8}};
const wchar_t s_szKey[] = L"Software\\PellarinPowrprofStandin";
GUID* s_apHanded[16];
int s_nHanded = 0;

void Log(const char* pszLine)
{
    char szPath[MAX_PATH];
    if (GetEnvironmentVariableA("POWRPROF_STANDIN_LOG", szPath, sizeof(szPath)) == 0)
        return;
    if (FILE* pFile = fopen(szPath, "a")) {
        fprintf(pFile, "%s\n", pszLine);
        fclose(pFile);
    }
}

bool Fails(const char* pszCall)
{
    char szFail[64];
    return GetEnvironmentVariableA("POWRPROF_STANDIN_FAIL", szFail, sizeof(szFail)) != 0 &&
           strcmp(szFail, pszCall) == 0;
}

void FormatGuid(const GUID* pGuid, char* psz)
{
    if (pGuid == nullptr) {
        strcpy(psz, "null");
        return;
    }
    sprintf(psz, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(pGuid->Data1),
            pGuid->Data2, pGuid->Data3, pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2], pGuid->Data4[3],
            pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
}

// Logs "<call> <plan> <subgroup> <setting> <value>".
void LogValueCall(const char* pszCall, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting, DWORD dwValue)
{
    char szPlan[40], szSubgroup[40], szSetting[40], szLine[200];
    FormatGuid(pPlan, szPlan);
    FormatGuid(pSubgroup, szSubgroup);
    FormatGuid(pSetting, szSetting);
    sprintf(szLine, "%s %s %s %s %lu", pszCall, szPlan, szSubgroup, szSetting, static_cast<unsigned long>(dwValue));
    Log(szLine);
}

DWORD ReadValue(const wchar_t* pszName, DWORD dwDefault)
{
    DWORD dwValue = dwDefault, cb = sizeof(dwValue);
    if (RegGetValueW(HKEY_CURRENT_USER, s_szKey, pszName, RRF_RT_REG_DWORD, nullptr, &dwValue, &cb) != ERROR_SUCCESS)
        return dwDefault;
    return dwValue;
}

void WriteValue(const wchar_t* pszName, DWORD dwValue)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
        RegCloseKey(hKey);
    }
}

// The value's name for the setting and source, or null when the plan does
// not hold the setting.
const wchar_t* ValueName(const GUID* pSetting, bool bAC)
{
    char szSetting[40], szWithout[40];
    FormatGuid(pSetting, szSetting);
    if (pSetting == nullptr ||
        (GetEnvironmentVariableA("POWRPROF_STANDIN_WITHOUT", szWithout, sizeof(szWithout)) != 0 &&
         strcmp(szWithout, szSetting) == 0))
        return nullptr;
    if (IsEqualGUID(*pSetting, s_guidBrightness))
        return bAC ? L"AC" : L"DC";
    if (IsEqualGUID(*pSetting, s_guidAdaptive))
        return bAC ? L"AdaptAC" : L"AdaptDC";
    return nullptr;
}

DWORD Absent(const char* pszCall, const GUID* pSetting)
{
    char szSetting[40];
    FormatGuid(pSetting, szSetting);
    Log((std::string(pszCall) + " " + szSetting + " absent").c_str());
    return ERROR_FILE_NOT_FOUND;
}

DWORD ReadCall(const char* pszCall, bool bAC, DWORD dwDefault, const GUID* pPlan, const GUID* pSubgroup,
               const GUID* pSetting, DWORD* pdwValue)
{
    if (Fails(pszCall)) {
        Log((std::string(pszCall) + " refused").c_str());
        return ERROR_ACCESS_DENIED;
    }
    const wchar_t* pszName = ValueName(pSetting, bAC);
    if (pszName == nullptr)
        return Absent(pszCall, pSetting);
    *pdwValue = ReadValue(pszName, IsEqualGUID(*pSetting, s_guidAdaptive) ? 0 : dwDefault);
    LogValueCall(pszCall, pPlan, pSubgroup, pSetting, *pdwValue);
    return ERROR_SUCCESS;
}

DWORD WriteCall(const char* pszCall, bool bAC, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting,
                DWORD dwValue)
{
    if (Fails(pszCall)) {
        Log((std::string(pszCall) + " refused").c_str());
        return ERROR_ACCESS_DENIED;
    }
    const wchar_t* pszName = ValueName(pSetting, bAC);
    if (pszName == nullptr)
        return Absent(pszCall, pSetting);
    WriteValue(pszName, dwValue);
    LogValueCall(pszCall, pPlan, pSubgroup, pSetting, dwValue);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

DWORD WINAPI PowerGetActiveScheme(HKEY, GUID** ppPlan)
{
    if (Fails("PowerGetActiveScheme")) {
        Log("PowerGetActiveScheme refused");
        return ERROR_ACCESS_DENIED;
    }
    GUID* pPlan = static_cast<GUID*>(LocalAlloc(LMEM_FIXED, sizeof(GUID)));
    *pPlan = s_guidPlan;
    if (s_nHanded < 16)
        s_apHanded[s_nHanded++] = pPlan;
    *ppPlan = pPlan;
    Log("PowerGetActiveScheme");
    return ERROR_SUCCESS;
}

DWORD WINAPI PowerSetActiveScheme(HKEY, const GUID* pPlan)
{
    char szPlan[40], szLine[80];
    FormatGuid(pPlan, szPlan);
    sprintf(szLine, "PowerSetActiveScheme %s", szPlan);
    Log(szLine);
    return Fails("PowerSetActiveScheme") ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD WINAPI PowerReadACValueIndex(HKEY, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting,
                                   DWORD* pdwValue)
{
    return ReadCall("PowerReadACValueIndex", true, 50, pPlan, pSubgroup, pSetting, pdwValue);
}

DWORD WINAPI PowerReadDCValueIndex(HKEY, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting,
                                   DWORD* pdwValue)
{
    return ReadCall("PowerReadDCValueIndex", false, 30, pPlan, pSubgroup, pSetting, pdwValue);
}

DWORD WINAPI PowerWriteACValueIndex(HKEY, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting, DWORD dwValue)
{
    return WriteCall("PowerWriteACValueIndex", true, pPlan, pSubgroup, pSetting, dwValue);
}

DWORD WINAPI PowerWriteDCValueIndex(HKEY, const GUID* pPlan, const GUID* pSubgroup, const GUID* pSetting, DWORD dwValue)
{
    return WriteCall("PowerWriteDCValueIndex", false, pPlan, pSubgroup, pSetting, dwValue);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, void*)
{
    if (dwReason == DLL_PROCESS_DETACH)
        for (int i = 0; i < s_nHanded; ++i)
            Log(HeapValidate(GetProcessHeap(), 0, s_apHanded[i]) ? "plan not freed" : "plan freed");
    return TRUE;
}

}  // extern "C"
