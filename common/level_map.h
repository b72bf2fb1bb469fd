// Levels 1..Max onto a device's own range 0..MaxRaw (a panel's raw steps, a
// power plan's percentage) and back. Level L is round(L * MaxRaw / Max), and
// never 0 for L >= 1, so that a level never switches the screen off; a level
// at or above Max is MaxRaw. A raw value reads back as the level whose raw
// value is nearest to it, ties upward, and as level 1 or more for any raw
// value of 1 or more (a lit screen is never level 0), so that a cycle starts
// from what the screen shows even after another tool changed it. Max and
// MaxRaw are at least 1 (the device's limits make sure of it; anything less
// counts as 1).
#pragma once

#include <stdint.h>

int32_t LevelToRaw(int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw);
int32_t RawToLevel(int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw);
