// Core services of the operating system, as the program sees them.
//
// One interface, one backend per operating system (platform/posix/,
// platform/win32/). Texts are UTF-16 and zero-terminated; results follow the
// handheld's conventions: registry calls answer 0 on success and an error
// code otherwise, a null library handle or entry point means absence.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Argument string -------------------------------------------------------

// The text that followed the program's name at start, without the name;
// empty (never null) when there was none. Valid for the whole run.
const char16_t* CoreGetCommandLine();

// ---- Libraries -------------------------------------------------------------

typedef struct CoreLibraryObject* CoreLibrary;  // opaque; null means failure
typedef void (*CoreProc)();                     // cast to the real shape

// Loads a library by file name. A bare name is searched for in the
// executable's own folder first, then along the system's library paths; the
// current folder is never searched.
CoreLibrary CoreLoadLibrary(const char16_t* pszFileName);
// The address of an exported entry point, or null when it is absent.
CoreProc CoreGetProcAddress(CoreLibrary hLibrary, const char16_t* pszProcName);
int CoreFreeLibrary(CoreLibrary hLibrary);

// ---- Power status ----------------------------------------------------------

// Size of the extended power-status record. Byte 0 is the AC line status:
// 1 means external power is connected.
const size_t CORE_POWER_STATUS_SIZE = 24;
const uint8_t CORE_AC_LINE_ONLINE = 1;

// Fills the record with a fresh reading when bUpdate is non-zero; otherwise
// it may answer the last reading this process made. Answers non-zero on
// success.
int CoreGetSystemPowerStatusEx2(uint8_t* pbRecord, uint32_t cbRecord, int bUpdate);

// ---- Registry --------------------------------------------------------------

typedef uintptr_t CoreRegRoot;
const CoreRegRoot CORE_HKEY_CLASSES_ROOT = 0x80000000u;
const CoreRegRoot CORE_HKEY_CURRENT_USER = 0x80000001u;
const CoreRegRoot CORE_HKEY_LOCAL_MACHINE = 0x80000002u;
const CoreRegRoot CORE_HKEY_USERS = 0x80000003u;
const CoreRegRoot CORE_HKEY_CURRENT_CONFIG = 0x80000005u;

typedef struct CoreRegKeyObject* CoreRegKey;  // opaque; null is no key

// Value types.
const uint32_t CORE_REG_NONE = 0;
const uint32_t CORE_REG_SZ = 1;
const uint32_t CORE_REG_BINARY = 3;
const uint32_t CORE_REG_DWORD = 4;

// A 32-bit number as the registry stores it: four bytes, low-order first.
inline void CorePackDword(uint8_t* pb, uint32_t dw)
{
    pb[0] = static_cast<uint8_t>(dw);
    pb[1] = static_cast<uint8_t>(dw >> 8);
    pb[2] = static_cast<uint8_t>(dw >> 16);
    pb[3] = static_cast<uint8_t>(dw >> 24);
}
inline uint32_t CoreUnpackDword(const uint8_t* pb)
{
    return static_cast<uint32_t>(pb[0]) | static_cast<uint32_t>(pb[1]) << 8 | static_cast<uint32_t>(pb[2]) << 16 |
           static_cast<uint32_t>(pb[3]) << 24;
}

// Dispositions reported by CoreRegCreateKeyEx.
const uint32_t CORE_REG_CREATED_NEW_KEY = 1;
const uint32_t CORE_REG_OPENED_EXISTING_KEY = 2;

// Result codes (the handheld's numbering).
const int32_t CORE_ERROR_SUCCESS = 0;
const int32_t CORE_ERROR_FILE_NOT_FOUND = 2;
const int32_t CORE_ERROR_PATH_NOT_FOUND = 3;
const int32_t CORE_ERROR_ACCESS_DENIED = 5;
const int32_t CORE_ERROR_INVALID_HANDLE = 6;
const int32_t CORE_ERROR_WRITE_FAULT = 29;
const int32_t CORE_ERROR_READ_FAULT = 30;
const int32_t CORE_ERROR_INVALID_PARAMETER = 87;
const int32_t CORE_ERROR_DISK_FULL = 112;
const int32_t CORE_ERROR_MORE_DATA = 234;
const int32_t CORE_ERROR_BADDB = 1009;
const int32_t CORE_ERROR_KEY_DELETED = 1018;

// Opens the key, or creates it (and its missing parents) empty when absent.
// The access mask is ignored: every key is opened for reading and writing.
int32_t CoreRegCreateKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, uint32_t dwReserved, char16_t* pszClass,
                           uint32_t dwOptions, uint32_t samDesired, void* pSecurityAttributes, CoreRegKey* phKey,
                           uint32_t* pdwDisposition);
// Opens an existing key, for reading and, where the key allows it, writing;
// answers CORE_ERROR_FILE_NOT_FOUND when it is absent.
int32_t CoreRegOpenKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, CoreRegKey* phKey);
// Without a buffer, reports the stored type and size. With one, copies at most
// *pcbData bytes to its start; when the data is longer, answers
// CORE_ERROR_MORE_DATA and sets *pcbData to the full size.
int32_t CoreRegQueryValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t* pdwReserved, uint32_t* pdwType,
                            uint8_t* pbData, uint32_t* pcbData);
int32_t CoreRegSetValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t dwReserved, uint32_t dwType,
                          const uint8_t* pbData, uint32_t cbData);
// Closing the null key releases nothing; on POSIX it ends a failed attempt,
// so that the next open waits for the lock and reports afresh.
int32_t CoreRegCloseKey(CoreRegKey hKey);

// ---- Run status ------------------------------------------------------------

// Marks the run as failed: the framework's main routine then answers 1
// whatever the application's exit code. The platform layer, and a device
// library through it, call it when something the run relies on failed and
// has been said on standard error.
void CoreMarkRunFailed();
// Whether the run has been marked as failed.
bool CoreHasRunFailed();
// Memory ran out: says so where the process has somewhere to say it, and
// ends the process at once. Nothing is left half-written, since every file
// change is atomic, and no caller has to pass the failure up.
[[noreturn]] void CoreOutOfMemory();

// ---- Text and memory (the same on every system) ----------------------------

// Writes the 8-bit form of the wide text, one byte per character (characters
// outside ASCII become '?'), always zero-terminated within cbMax bytes.
// Answers the number of bytes written before the terminator.
size_t CoreWideToBytes(char* pszDest, const char16_t* pszSource, size_t cbMax);
// Leading white space, one optional sign, then decimal digits up to the first
// other character; 0 when there are none. Saturates at the int32 limits.
int32_t CoreParseDecimal(const char* pszText);
// 0 when the two texts are equal; otherwise their difference at the first
// character that differs.
int CoreCompareWide(const char16_t* pszLeft, const char16_t* pszRight);
void* CoreFillMemory(void* pDest, int nByte, size_t cbCount);

// ---- The power source ------------------------------------------------------

// True when the power status says that external power is connected: the
// record is zero-filled, then read afresh when bFresh (otherwise the
// platform may answer its last reading in this process), and only its AC
// line status is looked at; a failed reading counts as battery.
inline bool CoreIsOnExternalPower(bool bFresh)
{
    uint8_t abPowerStatus[CORE_POWER_STATUS_SIZE];
    CoreFillMemory(abPowerStatus, 0, sizeof(abPowerStatus));
    CoreGetSystemPowerStatusEx2(abPowerStatus, sizeof(abPowerStatus), bFresh ? 1 : 0);
    return abPowerStatus[0] == CORE_AC_LINE_ONLINE;
}
