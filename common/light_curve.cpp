#include "common/light_curve.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The middles of the bands on the scale: band 0 from 0 to 10 lux, then
// between the edges at 10, 50, 200, 1,000 and 5,000 lux, and band 5 from
// 5,000 lux to the end of the scale.
const double s_adBandCentres[LIGHT_BANDS] = {
    0.5,                                            // 3 lux
    (1.0 + 1.6989700043360187) / 2,                 // 22 lux
    (1.6989700043360187 + 2.3010299956639813) / 2,  // 100 lux
    (2.3010299956639813 + 3.0) / 2,                 // 450 lux
    (3.0 + 3.6989700043360187) / 2,                 // 2,200 lux
    (3.6989700043360187 + LIGHT_CURVE_SPAN) / 2,    // 7,100 lux
};

double ClampValue(double dValue, int32_t nMin, int32_t nMax)
{
    if (dValue < nMin)
        return nMin;
    if (dValue > nMax)
        return nMax;
    return dValue;
}

}  // namespace

double BandCentre(int nBand)
{
    if (nBand < 0)
        nBand = 0;
    if (nBand >= LIGHT_BANDS)
        nBand = LIGHT_BANDS - 1;
    return s_adBandCentres[nBand];
}

double DefaultLevel(double dPosition, int32_t nMin, int32_t nMax)
{
    double dShare = dPosition / LIGHT_CURVE_SPAN;
    if (!(dShare > 0))  // also not a number
        dShare = 0;
    if (dShare > 1)
        dShare = 1;
    return nMin + (static_cast<double>(nMax) - nMin) * dShare;
}

int32_t LightCurveLevelToShow(double dValue, int32_t nShown)
{
    if (!isfinite(dValue))
        return nShown;
    if (nShown >= 0 && fabs(dValue - nShown) < LIGHT_CURVE_DEAD_BAND)
        return nShown;
    return static_cast<int32_t>(lround(dValue));
}

double LightCurve::At(double dPosition, int32_t nMin, int32_t nMax) const
{
    if (!(dPosition > 0))  // also not a number
        dPosition = 0;
    if (nMax < nMin)
        nMax = nMin;
    if (m_nCount == 0)
        return DefaultLevel(dPosition, nMin, nMax);
    // Beyond the points: the default, moved as far as the nearest point
    // lies from it.
    const LightPoint& first = m_aPoint[0];
    const LightPoint& last = m_aPoint[m_nCount - 1];
    const LightPoint* pEnd = nullptr;
    if (dPosition <= first.dPosition)
        pEnd = &first;
    else if (dPosition >= last.dPosition)
        pEnd = &last;
    if (pEnd != nullptr) {
        const double dOffset = pEnd->nLevel - DefaultLevel(pEnd->dPosition, nMin, nMax);
        return ClampValue(DefaultLevel(dPosition, nMin, nMax) + dOffset, nMin, nMax);
    }
    // Between two points: evenly from one to the other. The points rise
    // with the light, so this never falls.
    int nAbove = 1;
    while (m_aPoint[nAbove].dPosition < dPosition)
        ++nAbove;
    const LightPoint& below = m_aPoint[nAbove - 1];
    const LightPoint& above = m_aPoint[nAbove];
    const double dShare = (dPosition - below.dPosition) / (above.dPosition - below.dPosition);
    return ClampValue(below.nLevel + (static_cast<double>(above.nLevel) - below.nLevel) * dShare, nMin, nMax);
}

bool LightCurve::Learn(double dPosition, int32_t nLevel)
{
    if (!isfinite(dPosition))
        return false;
    if (dPosition < 0)
        dPosition = 0;
    // The points that stay, in order, with the new one in its place; one
    // more than a curve keeps, for a moment.
    LightPoint aKept[LIGHT_CURVE_POINTS + 1];
    int nKept = 0;
    bool bPlaced = false;
    LightPoint point;
    point.dPosition = dPosition;
    point.nLevel = nLevel;
    point.dwStamp = m_dwNextStamp++;
    for (int nIndex = 0; nIndex < m_nCount; ++nIndex) {
        const LightPoint& old = m_aPoint[nIndex];
        const bool bSameLight = fabs(old.dPosition - dPosition) < LIGHT_CURVE_SAME_LIGHT;
        const bool bContradicts =
            (old.dPosition > dPosition && old.nLevel < nLevel) || (old.dPosition < dPosition && old.nLevel > nLevel);
        if (bSameLight || bContradicts)
            continue;
        if (!bPlaced && old.dPosition > dPosition) {
            aKept[nKept++] = point;
            bPlaced = true;
        }
        aKept[nKept++] = old;
    }
    if (!bPlaced)
        aKept[nKept++] = point;

    if (nKept > LIGHT_CURVE_POINTS) {
        // Full: of the two points closest together, the older goes. The
        // new point is the newest, so it always stays, and the points left
        // still cover the lights that were taught.
        int nClosest = 0;
        for (int nIndex = 1; nIndex + 1 < nKept; ++nIndex)
            if (aKept[nIndex + 1].dPosition - aKept[nIndex].dPosition <
                aKept[nClosest + 1].dPosition - aKept[nClosest].dPosition)
                nClosest = nIndex;
        const int nDrop = aKept[nClosest].dwStamp < aKept[nClosest + 1].dwStamp ? nClosest : nClosest + 1;
        for (int nIndex = nDrop; nIndex + 1 < nKept; ++nIndex)
            aKept[nIndex] = aKept[nIndex + 1];
        --nKept;
    }
    for (int nIndex = 0; nIndex < nKept; ++nIndex)
        m_aPoint[nIndex] = aKept[nIndex];
    m_nCount = nKept;
    return true;
}

void LightCurve::CarryOverBands(const int32_t anBand[LIGHT_BANDS])
{
    for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand)
        if (anBand[nBand] >= 0)
            Learn(BandCentre(nBand), anBand[nBand]);
}

int32_t CarriedOverLevel(const int32_t anBand[LIGHT_BANDS], double dPosition, const DeviceLimits& limits)
{
    LightCurve curve;
    curve.CarryOverBands(anBand);
    return LightCurveLevelToShow(curve.At(dPosition, limits.nMin, limits.nMax), -1);
}

const char16_t* CurveValueName(int nSource)
{
    return nSource == SOURCE_EXTERNAL ? u"ACLightCurve" : u"LightCurve";
}

void FormatPointLux(double dPosition, char szLux[16])
{
    // Three significant digits, written out in full above 1,000 lux ("2240",
    // not "2.24e+03"); a place beyond the brightest stored light is written
    // as that light.
    if (!(dPosition < 6))
        dPosition = 6;
    snprintf(szLux, 16, "%.3g", pow(10.0, dPosition));
    if (strchr(szLux, 'e') != nullptr)
        snprintf(szLux, 16, "%.0f", strtod(szLux, nullptr));
}

void FormatLightCurve(const LightCurve& curve, char pszText[LIGHT_CURVE_TEXT])
{
    unsigned cchUsed = 0;
    pszText[0] = 0;
    for (int nIndex = 0; nIndex < curve.Count(); ++nIndex) {
        const LightPoint& point = curve.Point(nIndex);
        char szLux[16];
        FormatPointLux(point.dPosition, szLux);
        const int cch = snprintf(pszText + cchUsed, LIGHT_CURVE_TEXT - cchUsed, "%s%s:%ld", nIndex > 0 ? " " : "",
                                 szLux, static_cast<long>(point.nLevel));
        if (cch < 0 || cchUsed + cch >= LIGHT_CURVE_TEXT) {
            pszText[cchUsed] = 0;  // never the case: the points fit
            return;
        }
        cchUsed += static_cast<unsigned>(cch);
    }
}

bool ParseLightCurve(const char* pszText, LightCurve* pCurve, const char** ppszWhy)
{
    LightCurve curve;
    int nPairs = 0;
    const char* pch = pszText;
    for (;;) {
        while (*pch == ' ' || *pch == '\t')
            ++pch;
        if (*pch == 0)
            break;
        if (++nPairs > LIGHT_CURVE_POINTS) {
            *ppszWhy = "it has more than 16 points";
            return false;
        }
        // The light: digits with at most one point, then ':'.
        const char* pchLux = pch;
        bool bPoint = false;
        bool bDigit = false;
        for (; (*pch >= '0' && *pch <= '9') || (*pch == '.' && !bPoint); ++pch) {
            bPoint = bPoint || *pch == '.';
            bDigit = bDigit || *pch != '.';
        }
        if (!bDigit || *pch != ':') {
            *ppszWhy = "a point is not of the form lux:level";
            return false;
        }
        const double dLux = strtod(pchLux, nullptr);
        if (!(dLux <= LIGHT_CURVE_MOST_LUX)) {
            *ppszWhy = "a point's light is above 1,000,000 lux";
            return false;
        }
        ++pch;
        // The level: whole, within the highest level there can be.
        long nLevel = 0;
        const char* pchLevel = pch;
        for (; *pch >= '0' && *pch <= '9'; ++pch) {
            nLevel = nLevel * 10 + (*pch - '0');
            if (nLevel > DEVICE_LEVEL_LIMIT) {
                *ppszWhy = "a point's level is above 10000";
                return false;
            }
        }
        if (pch == pchLevel || (*pch != 0 && *pch != ' ' && *pch != '\t')) {
            *ppszWhy = "a point is not of the form lux:level";
            return false;
        }
        curve.Learn(LightPosition(dLux, false), static_cast<int32_t>(nLevel));
    }
    *pCurve = curve;
    return true;
}
