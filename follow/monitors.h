// External monitors that take their brightness over DDC/CI (feature 0x10,
// luminance), driven by the companion through libddcutil
// (follow/ddc_library.h).
//
// Nothing here blocks its caller on a monitor: detection and every write run
// on threads of their own. Each monitor has its own worker, so a slow one
// delays no other; a worker has at most one write in flight and keeps only
// the latest wanted level meanwhile, and it starts at most one write a
// second, which both spares the monitor's memory and folds a burst of key
// presses into two writes: the first level at once, the last one after.
// A level maps onto each monitor's own maximum by the shared mapping
// (devices/common/level_map.h); a monitor that already shows the raw value
// is not written; there are no fades. A display is opened only for one read
// and write and closed right after, so other programs can use it too.
//
// Standard error gets one line per detection whose outcome differs from the
// one before (the monitors found, none, or no library), and one line when a
// monitor starts failing (naming its bus and model), which is tried again at
// the next level shown, never in a loop.
#pragma once

#include <stdint.h>

// Looks for the monitors again, off the caller's thread: at start and after
// a display was plugged or unplugged. A monitor found that was not there
// before gets the latest level shown.
void MonitorsDetect();

// Shows the level (1..nMaxLevel) on every monitor found, each on its own
// scale; returns at once.
void MonitorsShowLevel(int32_t nLevel, int32_t nMaxLevel);

// Stops the workers: waits up to nMilliseconds for writes in flight (levels
// still waiting are dropped). False when a write did not end in time; it is
// then left to end alone. Afterwards the next MonitorsDetect starts afresh.
bool MonitorsShutdown(uint32_t nMilliseconds);

// Waits up to nMilliseconds until no detection and no write is waiting or in
// flight; false when that did not happen in time.
bool MonitorsWaitIdle(uint32_t nMilliseconds);

// How many monitors the last detection found.
int MonitorsFound();
