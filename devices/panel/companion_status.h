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

// Why no monitor shows a level stored on a machine without a panel: the
// companion, which sets them, is not running (bRunning false), or has
// published no monitor found (pStatus null when its status could not be
// read); null when the monitors show it. The panel device and pellarin
// --status both say this.
const char* MonitorsShowNothingWhy(bool bRunning, const CompanionStatus* pStatus);
