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
// (common/level_map.h); a monitor that already shows the raw value
// is not written; there are no fades. A display is opened only for one read
// and write and closed right after, so other programs can use it too.
//
// Standard error gets one line per detection whose outcome differs from the
// one before (the monitors found, none, or no library: missing, or refused
// as cut short), and one line when a monitor starts failing (naming its bus
// and model), which is tried again at the next level shown, never in a
// loop; it is said again only after a write to it worked.
//
// What only the tests call is in follow/monitors_testing.h.
#pragma once

#include <stdint.h>

// Looks for the monitors again, off the caller's thread: at start and after
// a display was plugged or unplugged. A monitor found that was not there
// before gets the latest level shown.
void MonitorsDetect();

// Shows the level (1..nMaxLevel) on every monitor found, each on its own
// scale; returns at once.
void MonitorsShowLevel(int32_t nLevel, int32_t nMaxLevel);

// Where the monitors tell that what MonitorsReport answers has changed (a
// detection or a write has ended): a descriptor, such as an eventfd, that
// gets an 8-byte count of 1 written to it; -1 for none.
void MonitorsNotifyTo(int fdWake);

// What the monitors are, for the companion's status: *pnFound is how many
// the last detection found (-1 before one ended, or without libddcutil);
// for each found, up to nCapacity, the level it was last given (0: none
// yet, or its write failed), the maximum that level is of, and which it
// is. Answers how many were filled in.
struct MonitorReport {
    int32_t nLevel;
    int32_t nMaxLevel;
    char szName[64];
};
int MonitorsReport(MonitorReport* aReport, int nCapacity, int* pnFound);

// How long the companion's end waits for the monitors: a write that hangs
// in libddcutil delays its exit by no more than this.
const uint32_t MONITORS_STOP_WAIT_MS = 2000;

// Stops the detector and the workers: waits up to nMilliseconds for the
// calls in flight (levels still waiting are dropped); returns at once when
// none is. False, with one line on standard error, when a call did not end
// in time: it is left to end alone, and the monitors stay stopped (nothing
// is detected or shown) until a later MonitorsShutdown sees it end. After a
// shutdown that returned true the next MonitorsDetect starts afresh.
bool MonitorsShutdown(uint32_t nMilliseconds);
