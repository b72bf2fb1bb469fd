// What only the companion (pellarin-follow) knows, published for pellarin
// --status and the panel device: $XDG_RUNTIME_DIR/pellarin/status (runtime.h), a small
// text file that the companion writes whole (a new file renamed over the
// old) whenever what it says changes, and removes when it ends. One fact a
// line, a word and its value:
//
//   pellarin-follow 1             the format
//   pid 1234                      the companion's process
//   sensor claimed                off (LightDetectOn is not 1), waiting (wanted,
//                                 not yet claimed), claimed, none (no sensor,
//                                 no service or no bus)
//   reading 450 lux               the last reading (lux, or "of-100" for a
//                                 relative one); absent before the first
//   band 3                        the band shown; absent while the light is
//                                 not followed
//   level 7                       the level it last showed or was told a run
//                                 showed; absent before the first
//   power external                the power source that level is for, as the
//                                 companion knows it: external or battery
//   monitors 2                    monitors found; -1 before they were looked
//                                 for or without libddcutil
//   monitor 5 10 bus 4 (DEL U2415)  one per monitor found: the level it was
//                                 last given (0: none yet), of the maximum,
//                                 and which it is
//
// Readers take what they know and skip what they do not, so the companion
// may say more in a later version.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class SensorState { kOff, kWaiting, kClaimed, kNone };

const int COMPANION_STATUS_MAX_MONITORS = 16;
// The status is a few hundred bytes; a text larger than this is not one.
const size_t COMPANION_STATUS_MAX_BYTES = 16 * 1024;

struct CompanionMonitor {
    int32_t nLevel = 0;
    int32_t nMax = 0;
    char szName[64] = "";
};

struct CompanionStatus {
    long nPid = 0;
    SensorState sensor = SensorState::kOff;
    bool bReading = false;
    double dReading = 0;
    bool bVendorUnit = false;
    int nBand = -1;
    int32_t nLevel = 0;  // 0: none shown yet
    bool bPowerKnown = false;
    bool bExternalPower = false;
    int nMonitors = -1;
    int nListed = 0;  // entries of aMonitors filled
    CompanionMonitor aMonitors[COMPANION_STATUS_MAX_MONITORS];
};

// "$XDG_RUNTIME_DIR/pellarin/status", zero-terminated; false without an
// absolute XDG_RUNTIME_DIR or when it does not fit.
bool CompanionStatusPath(char* pszPath, size_t cbPath);

// The file's text for a status, zero-terminated within cbText; answers its
// length (0 when it does not fit).
size_t FormatCompanionStatus(const CompanionStatus& status, char* pszText, size_t cbText);
// Reads the text; false when it is not a companion's status at all.
bool ParseCompanionStatus(const char* pchText, size_t cchText, CompanionStatus* pStatus);

const char* SensorStateName(SensorState state);
