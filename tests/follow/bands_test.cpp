// pellarin-follow's rules for light: the bands, their edges' margin, the
// levels of bands without a stored one, and the smoothing of readings.
#include <gtest/gtest.h>

#include "common/light_bands.h"

namespace {

TEST(LightBands, SixBandsOnALogScaleLeftOnlyPastAMargin)
{
    // A bandNow of -1 means no band yet, so the plain edges 10, 50, 200, 1000 and 5000 apply. With
    // a band given, an edge must be passed by about a quarter: 1250 stays in band 3 and 1260
    // leaves it, while 795 stays in band 4 and 790 drops out.
    struct {
        double lux;
        int bandNow;
        int band;
    } const cases[] = {
        {0, -1, 0},   {9.9, -1, 0},  {10, -1, 1},   {49, -1, 1},   {50, -1, 2},  {199, -1, 2}, {200, -1, 3},
        {999, -1, 3}, {1000, -1, 4}, {4999, -1, 4}, {5000, -1, 5}, {1e6, -1, 5}, {-3, -1, 0},  {1030, 3, 3},
        {1250, 3, 3}, {1260, 3, 4},  {970, 4, 4},   {795, 4, 4},   {790, 4, 3},  {1e5, 0, 5},  {1, 5, 0},
        {12, 0, 0},   {13, 0, 1},    {6200, 4, 4},  {6300, 4, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LightBand(LightPosition(c.lux, false), c.bandNow), c.band) << c.lux << " lux from " << c.bandNow;

    // The relative "vendor" reading spans the same four decades.
    struct {
        // With 100 units over four decades, each takes 25: the 50 lux edge lies at log10(50) * 25,
        // about 42.5, hence the change between 42 and 43.
        double reading;
        int band;
    } const vendor[] = {{0, 0},  {24, 0}, {25, 1}, {42, 1}, {43, 2},  {57, 2}, {58, 3},
                        {74, 3}, {75, 4}, {92, 4}, {93, 5}, {100, 5}, {250, 5}};
    for (const auto& c : vendor)
        EXPECT_EQ(LightBand(LightPosition(c.reading, true), -1), c.band) << "vendor " << c.reading;
}

TEST(LightBands, ALightWaveringAroundAnyValueKeepsItsBand)
{
    // Steps of 7 percent give some 170 starting points, several near each edge, where a 3 percent
    // wobble would flip the band without the margin.
    for (double lux = 0.5; lux < 50000; lux *= 1.07) {
        const int band = LightBand(LightPosition(lux, false), -1);
        for (double factor : {0.97, 1.03, 0.97, 1.03})
            EXPECT_EQ(LightBand(LightPosition(lux * factor, false), band), band) << lux;
    }
}

TEST(LightBands, SmoothingFollowsALastingReadingAndHardlyAMomentaryOne)
{
    LightSmoother smoother;
    EXPECT_TRUE(smoother.IsEmpty());
    smoother.Add(1.0, 1000);
    EXPECT_DOUBLE_EQ(smoother.At(1000), 1.0) << "the first reading is taken as it is";
    smoother.Add(3.0, 2000);
    EXPECT_DOUBLE_EQ(smoother.At(2000), 1.0);
    // 0.8187 is exp(-0.2), a time constant of 500 ms: 100 ms after the change the value is about
    // 1.36.
    EXPECT_NEAR(smoother.At(2100), 1.0 + 2.0 * (1 - 0.8187), 0.01) << "a tenth of a second: a small step";
    EXPECT_NEAR(smoother.At(4000), 3.0, 0.04) << "two seconds: there";
    smoother.Add(1.0, 4000);
    smoother.Add(3.0, 4100);
    // The 100 ms at 1.0 pull the value from about 2.96 to 2.61.
    EXPECT_GT(smoother.At(4100), 2.5) << "a dip that lasted a moment hardly moves it";
    smoother.Reset();
    EXPECT_TRUE(smoother.IsEmpty());
}

}  // namespace
