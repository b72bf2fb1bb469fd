// pellarin-follow's hold of the registry key
// HKEY_CURRENT_USER\ControlPanel\BackLight for one event: opened when the event is handled and let go when
// it is done, so that pellarin runs are never kept waiting between events.
//
// Besides the device's values (devices/common/device.h) the companion reads
// LightDetectOn (1: follow the room's light) and keeps a level per band of
// light and power source: ACLight0..ACLight5 for external power and
// Light0..Light5 for battery, named as ACBrightness and Brightness are.
#pragma once

#include <stdint.h>

#include "platform/core.h"

extern const char16_t g_szLightDetectOn[];

// The name of the level kept for a band of light on a power source.
const char16_t* BandLevelName(bool bExternalPower, int nBand);

// A value is there, is not there, or could not be read (the registry said
// why on standard error): a value that could not be read is never taken
// for an absent one.
enum class Stored { kValue, kAbsent, kFailed };

// The lowest and highest level.
struct Limits {
    int32_t nMin;
    int32_t nMax;
    int32_t Clamp(int32_t nLevel) const { return nLevel < nMin ? nMin : nLevel > nMax ? nMax : nLevel; }
};

class Settings {
public:
    Settings();
    ~Settings() { CoreRegCloseKey(m_hKey); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    Stored ReadDword(const char16_t* pszName, int32_t* pnValue);
    bool StoreDword(const char16_t* pszName, int32_t nValue);
    // MinBrightness and MaxBrightness, each 1 and 10 when absent; both the
    // defaults when they make no sense (LimitsMakeSense, the devices' rule).
    // False when one could not be read.
    bool ReadLimits(Limits* pLimits);

private:
    CoreRegKey m_hKey = nullptr;
    bool m_bAbsent = false;  // the key is not there: neither is any value
    bool m_bFailed = false;  // the key could not be opened
};
