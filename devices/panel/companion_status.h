// What a run knows of the companion (pellarin-follow): whether one runs for
// this user, and what it published in its status file, whose format is
// common/status_format.h.
#pragma once

#include "common/status_format.h"

// Reads the file, a regular file of this user's (or any, for root) of at
// most a few kilobytes; false when there is none or it cannot be read.
bool ReadCompanionStatus(CompanionStatus* pStatus);
// Whether a companion runs now for this user: it holds its name
// (companion_name.h, which also tells its process); nothing is sent.
bool IsCompanionRunning();
