// How levels 1..Max are spread over a device's raw range 0..MaxRaw.
//
//   linear       level L is the raw value round(L * MaxRaw / Max)
//                (common/level_map.h);
//   perceptual   the levels are evenly spaced in lightness (CIE 1976 L*):
//                level L has the lightness 100 * L / Max, and its raw value
//                is MaxRaw times the relative luminance of that lightness.
//                A screen's light is perceived about as the cube root of its
//                luminance, so the low levels sit close together near the
//                bottom of the raw range and the top levels far apart.
//
// Under both, a level of 1 or more is never the raw value 0, the maximum is
// MaxRaw, and a raw value reads back as the level whose raw value is nearest
// to it, ties upward; a raw value of 1 or more never reads back as level 0
// (the screen is on, so a level is shown).
#pragma once

#include <stdint.h>

enum class Scale { kLinear, kPerceptual };

int32_t ScaleLevelToRaw(Scale scale, int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw);
int32_t ScaleRawToLevel(Scale scale, int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw);

// The scale's name as stored and shown: "perceptual" or "linear".
const char* ScaleName(Scale scale);
// "linear" or "perceptual", in any case; false for anything else.
bool ParseScale(const char* pszText, Scale* pScale);
