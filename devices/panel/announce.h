// Telling the companion (pellarin-follow) which level a run has shown: one
// datagram to $XDG_RUNTIME_DIR/pellarin/follow.socket, sent without waiting
// (MSG_DONTWAIT) and without a word when no companion listens (no folder, no
// socket, refused, a full queue). Its text is common/announcement.h's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/announcement.h"

// "$XDG_RUNTIME_DIR/pellarin/follow.socket", zero-terminated; false without
// an absolute XDG_RUNTIME_DIR or when the path does not fit in cbPath or in a
// socket's address.
bool AnnouncePath(char* pszPath, size_t cbPath);
// The socket's folder, "$XDG_RUNTIME_DIR/pellarin", on the same terms.
bool AnnounceFolder(char* pszPath, size_t cbPath);

// Sends the announcement to a companion listening in a folder of this user's
// (or any, for root); silent whatever keeps it from arriving.
void AnnounceLevel(bool bExternalPower, int32_t nLevel);
