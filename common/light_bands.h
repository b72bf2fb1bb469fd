// How pellarin-follow places the room's light: six bands on a logarithmic
// scale of light, the registry values that keep a level per band, and a
// smoothed reading. The level for a light is the learned curve's
// (light_curve.h).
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
