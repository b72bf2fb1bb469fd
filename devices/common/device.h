// What the device libraries share: their hold of the registry key
// HKEY_CURRENT_USER\ControlPanel\BackLight, the levels stored in it as
// DWORD values, and the optional call trace.
//
//   MinBrightness   lowest level, 1 when absent
//   MaxBrightness   highest level, 10 when absent
//   Brightness      level stored for battery
//   ACBrightness    level stored for external power
//
// The key is opened at the first read that finds it, created by the first
// write when it is absent, and held until the device lets it go (a library
// at its unload), so that one run's reads and writes share one hold of the
// registry: one lock and one reading of the file.
//
// When HTCUTIL_TRACE names a file, a device appends one line to it for its
// load, each entry-point call and its unload, so tests can see what a run
// did.
#pragma once

#include <stdint.h>

#include "backlight/entry_points.h"

const int32_t DEVICE_DEFAULT_MIN = 1;
const int32_t DEVICE_DEFAULT_MAX = 10;

extern const char16_t g_szMinBrightness[];
extern const char16_t g_szMaxBrightness[];
extern const char16_t g_szBatteryLevel[];  // "Brightness"
extern const char16_t g_szPowerLevel[];    // "ACBrightness"

// Looks the trace file up and marks the load in it.
void DeviceLoad();
// Lets the key go and marks the unload.
void DeviceUnload();
// Lets the key go, so that other processes may change the registry.
void DeviceReleaseKey();

// The stored DWORD; false when it is absent or not a DWORD.
bool ReadStoredLevel(const char16_t* pszName, int32_t* pnLevel);
// The stored DWORD, or nDefault.
int32_t StoredLevelOr(const char16_t* pszName, int32_t nDefault);
// Stores the DWORD; false when it could not be stored.
bool StoreLevel(const char16_t* pszName, int32_t nLevel);
// A text value (UTF-16 in the registry) as UTF-8 in pszText; false when
// absent, not text or longer than cbText allows.
bool ReadStoredText(const char16_t* pszName, char* pszText, uint32_t cbText);

void DeviceTrace(const char* pszEvent, const int32_t* pnLevel = nullptr);

// The stored level of a power source: "ACBrightness" for external power,
// "Brightness" for battery.
const char16_t* LevelName(bool bExternalPower);
// The device's highest level (MaxBrightness, 10 when absent), read once while
// the key is held.
int32_t DeviceMaxLevel();

// What each device library defines (devices/common/entry_points.cpp makes
// the six entry points of them): reading and setting the level of external
// power or of battery. Each answers 1 on success, and 0 with the output
// untouched on failure.
int32_t DeviceGetLevel(bool bExternalPower, int32_t* pnLevel);
int32_t DeviceSetLevel(bool bExternalPower, const int32_t* pnLevel);
