// The Linux backlights as the panel device sees them (Linux-specific): a
// folder of panels, /sys/class/backlight unless $PELLARIN_BACKLIGHT names
// another of the same layout, each panel a folder holding "max_brightness",
// "brightness", "actual_brightness", "type" and perhaps "scale". Which panel
// is driven and how levels map onto it are decided here once, for the panel
// device and for pellarin --status, which reports them without loading the
// device.
#pragma once

#include <limits.h>
#include <stdint.h>

#include "common/scale.h"

const char PANEL_SYSTEM_FOLDER[] = "/sys/class/backlight";

// The folder of panels.
const char* PanelFolder();

// folder/panel/attribute, in a buffer of PATH_MAX bytes; false when too long.
// Made without the C library's formatting: a device run binds each library
// function it calls once, at a cost that a short run notices.
bool PanelAttributePath(const char* pszPanel, const char* pszAttribute, char* pszPath);
// A panel's attribute that holds a whole number 0..INT32_MAX.
bool ReadPanelNumber(const char* pszPanel, const char* pszAttribute, int32_t* pn);

// Whether the name is a panel's: a folder name (no path, not hidden, at most
// NAME_MAX) whose max_brightness holds a number above 0, its raw range.
bool IsPanel(const char* pszPanel, int32_t* pnMaxRaw);

// The panel to drive. Named (the registry value Panel, pszNamed not null):
// that one when it is a panel, else none. Otherwise the first panel of the
// folder by type, "firmware" before "platform" before "raw" before any
// other, then by name. The name goes to pszPanel (NAME_MAX + 1 bytes), the
// raw range to *pnMaxRaw; false when there is none.
bool ChoosePanel(const char* pszNamed, char* pszPanel, int32_t* pnMaxRaw);

// How levels map onto the panel: as the registry value Scale says
// (pszStored, null when absent) when it names a mapping; otherwise
// perceptual for a panel whose own "scale" says its raw steps are linear in
// light, and linear for the rest (the kernel's "non-linear" and "unknown",
// or no word), whose raw steps are already meant for the eye.
Scale ChoosePanelScale(const char* pszStored, const char* pszPanel);
