// Telling the companion (pellarin-follow) which level a run has shown: one
// datagram to $XDG_RUNTIME_DIR/pellarin/follow.socket, sent without waiting
// (MSG_DONTWAIT) and without a word when no companion listens (no folder, no
// socket, refused, a full queue). The datagram is text:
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

// "$XDG_RUNTIME_DIR/pellarin/follow.socket", zero-terminated; false without
// an absolute XDG_RUNTIME_DIR or when the path does not fit in cbPath or in a
// socket's address.
bool AnnouncePath(char* pszPath, size_t cbPath);
// The socket's folder, "$XDG_RUNTIME_DIR/pellarin", on the same terms.
bool AnnounceFolder(char* pszPath, size_t cbPath);

// The announcement's text, zero-terminated; answers its length without the
// zero, 0 when it does not fit in cbText.
size_t FormatAnnouncement(bool bExternalPower, int32_t nLevel, char* pszText, size_t cbText);
// Reads an announcement exactly as FormatAnnouncement writes it (no zero
// byte, no other spacing, a level of at most ten digits that fits in 32
// bits); false for anything else, the outputs then untouched.
bool ParseAnnouncement(const char* pchText, size_t cchText, bool* pbExternalPower, int32_t* pnLevel);

// Sends the announcement to a companion listening in a folder of this user's
// (or any, for root); silent whatever keeps it from arriving.
void AnnounceLevel(bool bExternalPower, int32_t nLevel);
