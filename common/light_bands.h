// How pellarin-follow turns the room's light into a level: six bands on a
// logarithmic scale of light, a level per band (stored, or a default that
// rises with the light), and a smoothed reading.
//
// Light is placed on the scale in decades of lux: below 10 lux is band 0,
// then 10-50, 50-200, 200-1,000, 1,000-5,000, and above. A sensor that
// reports a relative 0-100 reading ("vendor" unit) is spread over the same
// four decades, 0 at 1 lux and 100 at 10,000 lux.
#pragma once

#include <stdint.h>

const int LIGHT_BANDS = 6;

// Power sources, as indexes of the per-source arrays of levels.
const int SOURCE_EXTERNAL = 0;
const int SOURCE_BATTERY = 1;

// The band's light in words: "below 10 lux", "10-50 lux", ...
const char* BandName(int nBand);

// The registry value that keeps a band's level on a power source:
// ACLight0..ACLight5 for external power, Light0..Light5 for battery.
const char16_t* BandLevelName(int nSource, int nBand);

// How far, in decades, a reading must pass the edge of the band in use
// before another band is chosen (about a quarter of the light).
const double LIGHT_BAND_MARGIN = 0.1;

// The place of a reading on the scale (decades of lux, 0 for 1 lux or less).
double LightPosition(double dReading, bool bVendorUnit);

// The band of a place on the scale. nBandNow is the band in use (-1: none),
// which is left only when the place is past its edge by the margin.
int LightBand(double dPosition, int nBandNow);

// The level for a band from the stored levels (-1: none stored): the stored
// one; else the default, rising evenly from nMin in band 0 to nMax in the
// brightest, moved by as much as the nearest stored level lies from it (a
// person who wants one band darker wants its neighbours darker too), or
// between two stored levels moving evenly from one to the other; kept
// between the stored levels of the nearest bands below and above, so that a
// brighter room never gives a darker screen.
int32_t BandLevel(const int32_t anStored[LIGHT_BANDS], int nBand, int32_t nMin, int32_t nMax);

// Readings smoothed in time: the place on the scale moves towards the last
// reading with a time constant of half a second, so a reading that lasts
// for a moment hardly moves it and one that lasts a second or two is
// reached. Times are in milliseconds of a monotonic clock.
class LightSmoother {
public:
    void Reset() { m_bEmpty = true; }
    bool IsEmpty() const { return m_bEmpty; }
    void Add(double dPosition, int64_t msNow);
    double At(int64_t msNow) const;
    double Latest() const { return m_dLatest; }

private:
    bool m_bEmpty = true;
    double m_dSmoothed = 0;
    double m_dLatest = 0;
    int64_t m_msLatest = 0;
};
