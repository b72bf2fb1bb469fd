// What the monitors' tests call beside follow/monitors.h: the companion
// itself never waits for the monitors, and needs no count of them.
#pragma once

#include <stdint.h>

// Waits up to nMilliseconds until no detection and no write is waiting or in
// flight; false when that did not happen in time.
bool MonitorsWaitIdle(uint32_t nMilliseconds);

// How many monitors the last detection found.
int MonitorsFound();
