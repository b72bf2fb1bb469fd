// The registry operations over the Windows registry. The handheld ignores
// the access mask its callers pass; the desktop does not, so each operation
// asks for the rights it needs.
#include <windows.h>

#include "platform/core.h"

static HKEY RootKey(CoreRegRoot hRoot)
{
    // Predefined keys are sign-extended 32-bit values.
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(static_cast<uint32_t>(hRoot))));
}

static const wchar_t* Wide(const char16_t* psz)
{
    return reinterpret_cast<const wchar_t*>(psz);
}

int32_t CoreRegCreateKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, uint32_t dwReserved, char16_t* pszClass,
                           uint32_t dwOptions, uint32_t /*samDesired*/, void* pSecurityAttributes, CoreRegKey* phKey,
                           uint32_t* pdwDisposition)
{
    HKEY hKey = nullptr;
    DWORD dwDisposition = 0;
    const LONG lResult = RegCreateKeyExW(
        RootKey(hRoot), Wide(pszSubKey), dwReserved, reinterpret_cast<wchar_t*>(pszClass), dwOptions,
        KEY_QUERY_VALUE | KEY_SET_VALUE, static_cast<SECURITY_ATTRIBUTES*>(pSecurityAttributes), &hKey, &dwDisposition);
    if (lResult == ERROR_SUCCESS) {
        *phKey = reinterpret_cast<CoreRegKey>(hKey);
        if (pdwDisposition != nullptr)
            *pdwDisposition = dwDisposition;
    }
    return lResult;
}

int32_t CoreRegOpenKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, CoreRegKey* phKey)
{
    // For reading and, where the key allows it, writing, as on every system;
    // a key that may only be read is still opened for reading.
    HKEY hKey = nullptr;
    LONG lResult = RegOpenKeyExW(RootKey(hRoot), Wide(pszSubKey), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &hKey);
    if (lResult == ERROR_ACCESS_DENIED)
        lResult = RegOpenKeyExW(RootKey(hRoot), Wide(pszSubKey), 0, KEY_QUERY_VALUE, &hKey);
    if (lResult == ERROR_SUCCESS)
        *phKey = reinterpret_cast<CoreRegKey>(hKey);
    return lResult;
}

int32_t CoreRegQueryValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t* pdwReserved, uint32_t* pdwType,
                            uint8_t* pbData, uint32_t* pcbData)
{
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    DWORD dwType = 0;
    DWORD cbData = pcbData != nullptr ? *pcbData : 0;
    const LONG lResult =
        RegQueryValueExW(reinterpret_cast<HKEY>(hKey), Wide(pszValueName), reinterpret_cast<DWORD*>(pdwReserved),
                         &dwType, pbData, pcbData != nullptr ? &cbData : nullptr);
    if (lResult == ERROR_SUCCESS || lResult == ERROR_MORE_DATA) {
        if (pdwType != nullptr)
            *pdwType = dwType;
        if (pcbData != nullptr)
            *pcbData = cbData;
    }
    return lResult;
}

int32_t CoreRegSetValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t dwReserved, uint32_t dwType,
                          const uint8_t* pbData, uint32_t cbData)
{
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    return RegSetValueExW(reinterpret_cast<HKEY>(hKey), Wide(pszValueName), dwReserved, dwType, pbData, cbData);
}

int32_t CoreRegCloseKey(CoreRegKey hKey)
{
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    return RegCloseKey(reinterpret_cast<HKEY>(hKey));
}
