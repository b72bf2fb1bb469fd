// The panel device's screen: a Linux backlight (Linux-specific), a folder
// under /sys/class/backlight ($PELLARIN_BACKLIGHT names another folder of the
// same layout) holding "brightness", "max_brightness", "actual_brightness"
// and "type".
//
// Levels 1..Max (the device's MaxBrightness) map onto the panel's raw range
// by devices/common/scale.h: perceptually or linearly, as the registry
// value "Scale" says, else as suits the panel's own "scale".
#pragma once

#include <stdint.h>

#include "devices/common/scale.h"

// The panel whose folder is named by the registry value "Panel" (text) under
// the device's key when present; otherwise the first folder by type,
// "firmware" before "platform" before "raw", then by name. Null when there
// is none; then one line on standard error, once per run, says where the
// search looked.
// The answer is kept for the rest of the run; ForgetPanel makes the next
// call look again (for a process that lives longer than a run).
const char* FindPanel();
void ForgetPanel();

// The level the panel shows now (actual_brightness, else brightness);
// false when it cannot be read.
bool ReadShownLevel(const char* pszPanel, int32_t* pnLevel);

// Shows the level on the panel: writes "brightness" directly when the
// process may, else asks logind to (the way a desktop user without write
// access changes brightness). When both fail, one line on standard error
// names the panel and both reasons, and the answer is false.
bool ShowLevel(const char* pszPanel, int32_t nLevel);

// What the panel shows in its own raw steps, its range, and the mapping of
// levels onto it; false when the panel cannot be read.
struct PanelRaw {
    int32_t nRaw = 0;
    int32_t nMaxRaw = 0;
    Scale scale = Scale::kLinear;
};
bool ReadPanelRaw(const char* pszPanel, PanelRaw* pRaw);

// Shows a raw value as ShowLevel shows a level (for the steps of a fade).
bool ShowRaw(const char* pszPanel, int32_t nRaw);

