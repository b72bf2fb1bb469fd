// What the device libraries share: their hold of the registry key
// HKEY_CURRENT_USER\ControlPanel\BackLight, the levels stored in it as
// DWORD values, their limits, and the optional call trace.
//
//   MinBrightness   lowest level, 1 when absent
//   MaxBrightness   highest level, 10 when absent
//   Brightness      level stored for battery
//   ACBrightness    level stored for external power
//
// The key is opened at the first read that finds it, created by the first
// write when it is absent, and held until the device lets it go (a library
// at its unload, a setter before it waits on anything else), so that one
// run's reads and writes share one hold of the registry: one lock and one
// reading of the file. When the registry cannot be read, that is the answer
// for the rest of the hold: nothing is written from a failed read, and no
// second wait for the lock is made.
//
// When HTCUTIL_TRACE names a file, a device appends one line to it for its
// load, each entry-point call and its unload, so tests can see what a run
// did.
#pragma once

#include <stdint.h>

#include "backlight/entry_points.h"
#include "common/limits.h"
#include "common/registry_names.h"

// Looks the trace file up and marks the load in it.
void DeviceLoad();
// Lets the key go and marks the unload.
void DeviceUnload();
// Lets the key go, so that other processes may change the registry; the
// next read opens it again, with a fresh wait for the lock.
void DeviceReleaseKey();

// The hold of the key for a scope: the reads and writes within it share one
// lock and one reading of the file, and the key is let go when the scope
// ends. A long-lived process (the companion) reads and writes its values
// within such scopes, so that it never holds the registry while it waits on
// anything else.
class DeviceKeyHold {
public:
    DeviceKeyHold() = default;
    ~DeviceKeyHold() { DeviceReleaseKey(); }
    DeviceKeyHold(const DeviceKeyHold&) = delete;
    DeviceKeyHold& operator=(const DeviceKeyHold&) = delete;
};

// What a read of a stored value found.
enum StoredValue {
    STORED_VALUE,       // the value, as asked for
    STORED_NONE,        // absent (a level that is not a DWORD counts as absent)
    STORED_UNREADABLE,  // the registry could not be read (said on standard error)
    STORED_UNUSABLE,    // a text value that cannot be used (wrong type, too long, not ASCII)
};

// The stored DWORD.
StoredValue ReadStoredLevel(const char16_t* pszName, int32_t* pnLevel);
// The stored DWORD, or nDefault whatever kept it from being read.
int32_t StoredLevelOr(const char16_t* pszName, int32_t nDefault);
// Stores the DWORD; false when it could not be stored.
bool StoreLevel(const char16_t* pszName, int32_t nLevel);
// A text value of ASCII characters (UTF-16 in the registry) in pszText, of
// at most cbText - 1 characters; for STORED_UNUSABLE, *ppszWhy says why.
StoredValue ReadStoredText(const char16_t* pszName, char* pszText, uint32_t cbText, const char** ppszWhy);
// Stores ASCII text of fewer than 256 characters as a text value; false when
// it could not be stored.
bool StoreText(const char16_t* pszName, const char* pszText);

void DeviceTrace(const char* pszEvent, const int32_t* pnLevel = nullptr);

// Whether the user wants external monitors driven (by the companion): the
// DWORD "Monitors" is 0 to leave them alone; absent or anything else, they
// are driven. Reads while the key is held, as the other reads do.
bool MonitorsWanted();

// MinBrightness and MaxBrightness as stored (1 and 10 when absent), read once
// while the key is held.
DeviceLimits StoredLimits();
// The stored limits when they make sense;
// otherwise, with one line on standard error, the defaults 1 and 10. A device
// that maps levels onto a screen's range uses these, so that no level of 1 or
// more can switch the screen off.
DeviceLimits CheckedLimits();

// What each device library defines (devices/common/entry_points.cpp makes
// the six entry points of them, and answers a null pointer itself): its
// limits, and reading and setting the level of external power or of battery.
// The getter and the setter answer 1 on success, and 0 with the output
// untouched on failure; pnLevel is never null.
DeviceLimits DeviceGetLimits();
int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel);
int32_t DeviceSetLevel(bool bExternalPower, int32_t nLevel);
