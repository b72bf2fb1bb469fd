// External monitors that take their brightness over DDC/CI, through the
// system's monitor-configuration API (dxva2.dll, loaded from the system
// folder only, and only when a monitor is to be set or read). Each monitor
// has its own range, minimum to maximum; a level maps onto it by the shared
// mapping (common/level_map.h). A monitor that refuses is skipped,
// and said once (until RearmMonitorReports) with OutputDebugStringW. Every physical-monitor
// handle obtained is destroyed again before the call returns.
#pragma once

#include <stdint.h>

// Sets every monitor that answers to the level; answers how many were set.
int SetMonitorLevels(int32_t nLevel, int32_t nMaxLevel);
// The level that the first monitor that answers shows; false when none does.
bool ReadMonitorLevel(int32_t nMaxLevel, int32_t* pnLevel);
// Lets a monitor's trouble be said again: the device says it once per run,
// the companion once per change of the power source.
void RearmMonitorReports();
