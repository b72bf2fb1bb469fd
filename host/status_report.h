// What pellarin --status reports, gathered first (status.cpp) and then
// written either as aligned lines for a person or as one JSON object for
// status bars and scripts: the same facts, one place each.
#pragma once

#include <limits.h>
#include <stdint.h>

#include "common/light_bands.h"
#include "common/light_curve.h"
#include "common/limits.h"
#include "common/scale.h"
#include "common/status_format.h"
#include "platform/posix/buffer.h"

// Why no panel is reported.
enum class PanelAbsence {
    kNone,            // a panel was found
    kMonitors,        // none, and the screens are monitors (Monitors is not 0)
    kFolderIsPanel,   // the folder of panels is itself a panel's folder (it holds max_brightness)
    kNotFound,        // none in the folder of panels
    kNamedNotFound,   // the registry value Panel names none there
    kUnusableName,    // the registry value Panel cannot name one
    kRegistryFailed,  // the registry, which may name one, cannot be read
};

// A level that may be unknown (absent, not stored, not readable).
struct KnownLevel {
    bool bKnown = false;
    int32_t n = 0;
};

// Per power source, indexed by follow/rules.h's SOURCE_EXTERNAL and
// SOURCE_BATTERY.
const int STATUS_SOURCES = 2;

struct StatusFacts {
    bool bRegistryRead = true;

    PanelAbsence panelAbsence = PanelAbsence::kNotFound;
    char szPanel[NAME_MAX + 1] = "";
    int32_t nMaxRaw = 0;
    Scale scale = Scale::kLinear;
    const char* pszPanelFolder = "";
    char szNamedPanel[NAME_MAX + 1] = "";  // the registry value Panel, when it names one

    KnownLevel raw;  // what the panel shows in its raw steps

    bool bExternalPower = false;
    KnownLevel shown;  // the device's getter of the source in use
    // The levels as stored (a DWORD as a signed number, as the devices read
    // it); the devices use them within the limits.
    KnownLevel aStored[STATUS_SOURCES];
    DeviceLimits limits = {DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};  // the checked limits, in use
    // The limits as stored (the defaults when absent), when they make no
    // sense and so give way to the defaults.
    bool bLimitsIgnored = false;
    DeviceLimits storedLimits = {DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};

    KnownLevel lightDetectOn;  // as stored; unknown when absent or unreadable
    bool bBandsKnown = false;
    // The level of each band and source, and whether it was learned.
    int32_t aanBandLevel[STATUS_SOURCES][LIGHT_BANDS] = {};
    bool aabLearned[STATUS_SOURCES][LIGHT_BANDS] = {};
    // Each source's curve as the companion takes it: the points stored
    // (ACLightCurve, LightCurve), else the band levels carried over; and
    // why stored text is not used (null: used, or none stored).
    LightCurve aCurve[STATUS_SOURCES];
    bool abPointsStored[STATUS_SOURCES] = {};
    const char* apszPointsIgnored[STATUS_SOURCES] = {};

    bool bCompanionRunning = false;
    bool bCompanionStatus = false;  // companion holds what a running companion published
    CompanionStatus companion;
};

// Why the level of the source in use reaches no screen, in words, as the
// panel device says it; null when it is shown (or not known). Without a
// panel, only monitors that a running companion has found show it.
const char* NotShownWhy(const StatusFacts& facts);

// The level as a share of the maximum, in whole percent (rounded to the
// nearest), as the companion's bubble shows it.
int32_t LevelPercent(int32_t nLevel, int32_t nMax);

// Appends the facts as aligned lines.
void AppendStatusText(const StatusFacts& facts, Bytes& text);
// Appends the facts as one JSON object and a line end.
void AppendStatusJson(const StatusFacts& facts, Bytes& text);
