// What the companion's event loop calls to carry the level to the external
// monitors (follow/monitors.h), kept out of the loop itself so that
// any loop can call it. Each call first asks the registry whether the user
// wants the monitors driven ("Monitors", see MonitorsWanted) and lets the
// key go again, so that pellarin runs are never kept waiting for it. None
// of them waits for a monitor.
#pragma once

#include <stdint.h>

// At start: looks for the monitors.
void FollowMonitorsStart();
// A display was plugged or unplugged: looks for them again; one that is new
// gets the latest level shown.
void FollowMonitorsDisplayChanged();
// The level of the source in use changed: shows it on every monitor, on
// the caller's limits (it has just read them).
void FollowMonitorsShow(int32_t nLevel, int32_t nMaxLevel);
// At the end: waits a little for writes in flight.
void FollowMonitorsStop();
