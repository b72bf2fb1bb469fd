// The panel device's screen: a Linux backlight (Linux-specific), a folder
// under /sys/class/backlight ($PELLARIN_BACKLIGHT names another folder of the
// same layout) holding "brightness", "max_brightness", "actual_brightness"
// and "type".
//
// Levels 1..Max (the device's checked limits, devices/common/device.h) map
// onto the panel's raw range by common/scale.h: perceptually or
// linearly, as the registry value "Scale" says, else as suits the panel's
// own "scale"; a level of 1 or more never switches the panel off whatever
// the registry holds.
#pragma once

#include <stdint.h>

#include "common/scale.h"

// The panel whose folder is named by the registry value "Panel" (text) under
// the device's key when present; otherwise the first folder by type,
// "firmware" before "platform" before "raw", then by name. Null when there
// is none; then one line on standard error, once per run, says where the
// search looked. A Panel value that cannot name a panel (not text, longer
// than a folder name, not ASCII) is said in one line too, and no other panel
// is driven; nor when the registry cannot be read (the registry says why).
// bSayNone false leaves a missing panel unsaid (the screens are monitors).
// The answer is kept for the rest of the run; ForgetPanel makes the next
// call look again (for a process that lives longer than a run).
const char* FindPanel(bool bSayNone = true);
// True when the last search found no panel at all and no Panel value named
// one: a machine whose screens are monitors (a desktop).
bool HasNoPanel();
void ForgetPanel();

// The level the panel shows now (actual_brightness, else brightness), 1 or
// more whenever the panel is lit; false when it cannot be read.
bool ReadShownLevel(const char* pszPanel, int32_t* pnLevel);

// Shows the level, clamped to the limits first, on the panel. The registry
// key is let go before anything is written or waited on (devices/common/
// device.h), so that no other run waits for the bus. Writes the panel's own
// "brightness" (a regular file, never a link in its place) when the process
// may; when that is refused for permission (EACCES, EPERM, EROFS) on a panel
// under /sys/class/backlight, asks logind to (the way a desktop user without
// write access changes brightness). When that fails, one line on standard
// error names the panel and the reasons, and the answer is false.
bool ShowLevel(const char* pszPanel, int32_t nLevel);

// What the panel shows in its own raw steps, its range, and the mapping of
// levels onto it; false when the panel cannot be read.
struct PanelRaw {
    int32_t nRaw = 0;
    int32_t nMaxRaw = 0;
    Scale scale = Scale::kLinear;
};
bool ReadPanelRaw(const char* pszPanel, PanelRaw* pRaw);

// For a process that must not wait (the companion): writes the raw value to
// the panel's own brightness file only, as ShowLevel does first. Answers 0,
// an errno, or NOT_A_REGULAR_FILE (platform/posix/file.h).
int WritePanelFile(const char* pszPanel, int32_t nRaw);
// Why such a write failed, in words.
const char* DescribeWriteFailure(int nResult);
// Whether a write refused so may be put to logind instead: refused for
// permission, on a panel under /sys/class/backlight.
bool MayAskLogind(int nResult);
// The raw value last asked of the panel (its "brightness", which reads back
// what was written, where actual_brightness is what the hardware made of
// it): false when it cannot be read.
bool ReadPanelRequested(const char* pszPanel, int32_t* pnRaw);

// True when the folder of panels, links resolved, is /sys/class/backlight:
// only there is a panel one that logind knows by its name.
bool IsSystemPanelRoot();
