// What a run of pellarin tells the companion: one datagram on the runtime
// folder's socket (runtime.h) saying which level it showed for which power
// source, as text:
//   "pellarin 1 <external|battery> <level>\n"
// so that the companion learns a key press from the run itself, never from a
// change of the registry file (a press that stores nothing new, a restored
// backup or a hand edit).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The longest announcement: the fixed words, "external", a sign and ten
// digits, and the line end.
const size_t ANNOUNCEMENT_MAX_CHARS = 32;

// The announcement's text, zero-terminated; answers its length without the
// zero, 0 when it does not fit in cbText.
size_t FormatAnnouncement(bool bExternalPower, int32_t nLevel, char* pszText, size_t cbText);
// Reads an announcement exactly as FormatAnnouncement writes it (no zero
// byte, no other spacing, a level of at most ten digits that fits in 32
// bits); false for anything else, the outputs then untouched.
bool ParseAnnouncement(const char* pchText, size_t cchText, bool* pbExternalPower, int32_t* pnLevel);
