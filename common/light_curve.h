// A level for every light, learned from the levels a person chose: for one
// power source, the points (a light, a level) the person set, and between
// and beyond them a default that rises evenly from the lowest level in the
// dark (1 lux or less) to the highest in the brightest light (10,000 lux,
// four decades up the scale of bands.h).
//
// - Beyond the points, the level follows the default moved by as much as
//   the nearest point lies from it: a person who wants one light darker
//   wants the lights around it darker too.
// - Between two points, the level moves evenly in log lux from one to the
//   other.
// - The level is kept within the limits, and a brighter room never gives a
//   darker screen: learning a point removes the points that contradict it.
//
// The curve gives a level with a fraction; which whole level to show is
// decided by a dead band (LightCurveLevelToShow), so that a light that moves
// a little never moves the level back and forth.
//
// Fixed storage, no clock, no input or output: the companion needs no C++
// run time, and the rules and their tests use the curve as a value.
#pragma once

#include <stdint.h>

#include "common/light_bands.h"
#include "common/limits.h"

// How many points a curve keeps; a new point beyond that replaces one of
// the two closest points, the older of them.
const int LIGHT_CURVE_POINTS = 16;

// The decades of lux over which the default rises from the lowest level to
// the highest (1 to 10,000 lux; a vendor reading of 0 to 100).
const double LIGHT_CURVE_SPAN = 4.0;

// Points closer than this, in decades (about 1 % of the light: one reading),
// are one light: a new point replaces the old one. Points further apart stay
// when they rise with the light, however steep: a person who wants the
// screen dim at 25 lux and bright at 27 lux gets both, where a wider span
// would keep only the last choice and have the other one pressed again. A
// steep curve in wavering light is kept steady by the dead band and by the
// rules' margin of light (LIGHT_CURVE_LIGHT_MARGIN).
const double LIGHT_CURVE_SAME_LIGHT = 0.005;

// How far, in decades, the smoothed light must move from the light the
// level shown was chosen for before the rules show another level (a quarter
// of the light, as the bands' margin): where the curve is steep, a light
// wavering by a few percent would otherwise move the value across the dead
// band and back.
const double LIGHT_CURVE_LIGHT_MARGIN = 0.1;

// How far, in levels, the curve's value must lie from the level shown
// before another level is shown. More than half a level, so that a value
// near the middle between two levels (5.5, wavering to 5.45 and 5.55) keeps
// the level shown, whichever it was; less than a level, so that a whole
// level's change of the curve is always shown.
const double LIGHT_CURVE_DEAD_BAND = 0.7;

// Where, in decades of lux, a band's level is carried over as a point: the
// middle of the band on the scale 0 to LIGHT_CURVE_SPAN.
double BandCentre(int nBand);

// The default, for a place on the scale: nMin at 0 and below, nMax at
// LIGHT_CURVE_SPAN and above, evenly between.
double DefaultLevel(double dPosition, int32_t nMin, int32_t nMax);

// Which level to show for the curve's value dValue while nShown is shown
// (-1: none): nShown, unless the value lies LIGHT_CURVE_DEAD_BAND or more
// from it; then the value rounded.
int32_t LightCurveLevelToShow(double dValue, int32_t nShown);

struct LightPoint {
    double dPosition = 0;  // decades of lux
    int32_t nLevel = 0;
    uint32_t dwStamp = 0;  // the order in which points were learned: higher is newer
};

class LightCurve {
public:
    // Forgets every point: the default alone.
    void Clear() { m_nCount = 0; }

    // The points, from the darkest light to the brightest.
    int Count() const { return m_nCount; }
    const LightPoint& Point(int nIndex) const { return m_aPoint[nIndex]; }

    // The level at a place on the scale (not a number counts as the dark),
    // with a fraction, within nMin..nMax.
    double At(double dPosition, int32_t nMin, int32_t nMax) const;

    // The person chose nLevel at this light: a point for it, which replaces
    // the points at nearly the same light and removes those that contradict
    // it (a brighter light with a lower level, a darker one with a higher
    // one). A place that is not a number is no light: nothing is learned.
    // Returns whether a point was added.
    bool Learn(double dPosition, int32_t nLevel);

    // The levels stored for the six bands (-1: none) as points at the bands'
    // centres, from the darkest band up (a brighter band's level wins over a
    // darker one's that contradicts it); -1 everywhere leaves the curve as
    // it is.
    void CarryOverBands(const int32_t anBand[LIGHT_BANDS]);

private:
    LightPoint m_aPoint[LIGHT_CURVE_POINTS];
    int m_nCount = 0;
    uint32_t m_dwNextStamp = 1;
};

// The registry value that keeps a source's learned points as text:
// ACLightCurve for external power, LightCurve for battery.
const char16_t* CurveValueName(int nSource);

// How many characters, with the zero at the end, a stored curve may have:
// LIGHT_CURVE_POINTS points of the longest light and level fit.
const unsigned LIGHT_CURVE_TEXT = 256;

// The brightest light a stored point may have, in lux (a sunlit day is
// about 100,000 lux).
const double LIGHT_CURVE_MOST_LUX = 1000000.0;

// The points as a person reads them: "lux:level" pairs, darkest first,
// separated by one space ("3.16:2 120:5 450:7 8000:10"; "" for no point).
// The lux is the light of the point's place on the scale, 10 to the power
// of its decades, with three significant digits (a vendor reading r of
// 0-100 is the place r / 25, so 10^(r/25) lux). pszText has room for
// LIGHT_CURVE_TEXT characters.
void FormatLightCurve(const LightCurve& curve, char pszText[LIGHT_CURVE_TEXT]);

// A point's light in lux as FormatLightCurve writes it, within 16 characters.
void FormatPointLux(double dPosition, char szLux[16]);

// Reads text of FormatLightCurve's form into *pCurve: pairs separated by
// spaces or tabs, a light from 0 to LIGHT_CURVE_MOST_LUX (a decimal number;
// 1 lux or less is the dark) and a whole level from 0 to DEVICE_LEVEL_LIMIT,
// at most LIGHT_CURVE_POINTS pairs. Each pair is learned in turn, so a pair
// that contradicts an earlier one replaces it. Anything else leaves *pCurve
// as it was and returns false, *ppszWhy saying why.
bool ParseLightCurve(const char* pszText, LightCurve* pCurve, const char** ppszWhy);

// The level shown at a place on the scale by the curve that the stored band
// levels give (-1: none stored), as the companion takes them when it starts:
// what pellarin --status shows for each band.
int32_t CarriedOverLevel(const int32_t anBand[LIGHT_BANDS], double dPosition, const DeviceLimits& limits);
