/*
 * Turns a sensor reading into a place in decades of lux, and that place into a band. LightSmoother
 * keeps just the last reading and the smoothed place at that moment, and works out the decay when
 * asked, so it needs no timer. The name lookups index their tables directly and need a valid band,
 * not the -1 that LightBand accepts.
 */
#include "common/light_bands.h"

#include <math.h>

namespace {

// The band edges in decades of lux: 10, 50, 200, 1,000 and 5,000 lux.
const double s_adEdges[LIGHT_BANDS - 1] = {1.0, 1.6989700043360187, 2.3010299956639813, 3.0, 3.6989700043360187};

const double s_dTimeConstantMs = 500.0;

}  // namespace

const char* BandName(int nBand)
{
    static const char* const s_apszNames[LIGHT_BANDS] = {"below 10 lux", "10-50 lux",     "50-200 lux",
                                                         "200-1000 lux", "1000-5000 lux", "above 5000 lux"};
    return s_apszNames[nBand];
}

const char16_t* BandLevelName(int nSource, int nBand)
{
    static const char16_t* const s_aapszNames[2][LIGHT_BANDS] = {
        {u"ACLight0", u"ACLight1", u"ACLight2", u"ACLight3", u"ACLight4", u"ACLight5"},
        {u"Light0", u"Light1", u"Light2", u"Light3", u"Light4", u"Light5"},
    };
    return s_aapszNames[nSource][nBand];
}

double LightPosition(double dReading, bool bVendorUnit)
{
    if (!(dReading > 0))  // also not a number
        return 0;
    if (bVendorUnit)
        return (dReading > 100 ? 100 : dReading) * 4.0 / 100.0;
    return dReading <= 1 ? 0 : log10(dReading);
}

int LightBand(double dPosition, int nBandNow)
{
    if (nBandNow < 0 || nBandNow >= LIGHT_BANDS) {
        int nBand = 0;
        while (nBand < LIGHT_BANDS - 1 && dPosition >= s_adEdges[nBand])
            ++nBand;
        return nBand;
    }
    int nBand = nBandNow;
    // From band 1 (10-50 lux), the place must reach about 1.8 (63 lux) to go up, or fall below 0.9
    // (8 lux) to go down.
    while (nBand < LIGHT_BANDS - 1 && dPosition >= s_adEdges[nBand] + LIGHT_BAND_MARGIN)
        ++nBand;
    while (nBand > 0 && dPosition < s_adEdges[nBand - 1] - LIGHT_BAND_MARGIN)
        --nBand;
    return nBand;
}

void LightSmoother::Add(double dPosition, int64_t msNow)
{
    // At still works from the previous reading and its time here, so this must come before both
    // are overwritten.
    m_dSmoothed = m_bEmpty ? dPosition : At(msNow);
    m_bEmpty = false;
    m_dLatest = dPosition;
    m_msLatest = msNow;
}

double LightSmoother::At(int64_t msNow) const
{
    if (m_bEmpty)
        return 0;
    const double dElapsed = msNow > m_msLatest ? static_cast<double>(msNow - m_msLatest) : 0.0;
    return m_dLatest + (m_dSmoothed - m_dLatest) * exp(-dElapsed / s_dTimeConstantMs);
}
