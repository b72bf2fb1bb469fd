// pellarin-follow's learned curve of light: the default, the points a person
// set and what they do to the lights around them, what a new point removes,
// the bound on the points, the dead band on the level shown, and the band
// levels carried over.
#include "common/light_curve.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Taught {
    double position;
    int32_t level;
};

LightCurve Teach(const std::vector<Taught>& taught)
{
    LightCurve curve;
    for (const Taught& t : taught)
        EXPECT_TRUE(curve.Learn(t.position, t.level));
    return curve;
}

// The points as "position:level ...", darkest first.
std::string Points(const LightCurve& curve)
{
    std::string text;
    for (int i = 0; i < curve.Count(); ++i) {
        char point[32];
        snprintf(point, sizeof(point), "%s%g:%d", i > 0 ? " " : "", curve.Point(i).dPosition, curve.Point(i).nLevel);
        text += point;
    }
    return text;
}

TEST(LightCurve, TheLevelFollowsTheDefaultMovedByTheNearestPointsAndEvenlyBetweenThem)
{
    struct {
        const char* what;
        std::vector<Taught> taught;
        int32_t min, max;
        double position;
        double level;
    } const cases[] = {
        // Nothing taught: evenly from the lowest level at 1 lux to the
        // highest at 10,000 lux, flat beyond.
        {"default, dark", {}, 1, 10, 0, 1},
        {"default, 100 lux", {}, 1, 10, 2, 5.5},
        {"default, 10,000 lux", {}, 1, 10, 4, 10},
        {"default, beyond the scale", {}, 1, 10, 6, 10},
        {"default, below the scale", {}, 1, 10, -1, 1},
        {"default, not a number is the dark", {}, 1, 10, NAN, 1},
        {"default, other limits", {}, 20, 100, 1, 40},
        {"default, one level", {}, 3, 3, 2.5, 3},
        // One point: itself, and the lights around it as far from the
        // default as it is (100 lux at 8: 2.5 above the default).
        {"at the point", {{2, 8}}, 1, 10, 2, 8},
        {"darker than the point", {{2, 8}}, 1, 10, 1, 3.25 + 2.5},
        {"in the dark", {{2, 8}}, 1, 10, 0, 1 + 2.5},
        {"brighter, up to the highest", {{2, 8}}, 1, 10, 3, 10},
        {"a dark choice lowers the lights above it", {{2, 3}}, 1, 10, 3, 7.75 - 2.5},
        {"and below it, down to the lowest", {{2, 3}}, 1, 10, 0.5, 1},
        // Two points: evenly between them in log lux, each moving its side.
        {"between", {{1, 2}, {3, 4}}, 1, 10, 2, 3},
        {"a quarter of the way", {{1, 2}, {3, 4}}, 1, 10, 1.5, 2.5},
        {"beyond the brighter", {{1, 2}, {3, 4}}, 1, 10, 3.5, 4 + 1.125},
        {"beyond the darker", {{1, 2}, {3, 4}}, 1, 10, 0.5, 1},
        {"taught in any order", {{3, 4}, {1, 2}}, 1, 10, 2, 3},
        // Levels taught outside the limits (the limits changed since) are
        // kept within them.
        {"above the limits", {{2, 30}}, 1, 10, 2, 10},
        {"below the limits", {{2, 0}}, 2, 10, 2, 2},
    };
    for (const auto& c : cases) {
        const LightCurve curve = Teach(c.taught);
        EXPECT_NEAR(curve.At(c.position, c.min, c.max), c.level, 1e-9) << c.what;
    }
}

TEST(LightCurve, APointReplacesTheSameLightAndRemovesThePointsThatContradictIt)
{
    struct {
        const char* what;
        std::vector<Taught> taught;
        const char* points;
    } const cases[] = {
        {"rising points stay", {{1, 2}, {3, 6}, {2, 4}}, "1:2 2:4 3:6"},
        {"equal levels stay", {{1, 4}, {3, 4}, {2, 4}}, "1:4 2:4 3:4"},
        {"a brighter light with a lower level goes", {{1, 2}, {3, 3}, {2, 5}}, "1:2 2:5"},
        {"a darker light with a higher level goes", {{1, 6}, {3, 8}, {2, 4}}, "2:4 3:8"},
        {"several at once", {{1, 2}, {2.5, 3}, {3, 4}, {3.5, 9}, {2, 5}}, "1:2 2:5 3.5:9"},
        {"the same light is replaced", {{2, 5}, {2.004, 6}}, "2.004:6"},
        {"even with the same level", {{2, 5}, {1.996, 5}}, "1.996:5"},
        {"a little further is another light", {{2, 5}, {2.006, 6}}, "2:5 2.006:6"},
        {"a light below the scale is the dark", {{-1, 3}}, "0:3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Points(Teach(c.taught)), c.points) << c.what;

    LightCurve curve;
    EXPECT_FALSE(curve.Learn(NAN, 5)) << "not a number is no light";
    EXPECT_FALSE(curve.Learn(INFINITY, 5));
    EXPECT_EQ(Points(curve), "");
    curve.Learn(2, 5);
    curve.Clear();
    EXPECT_EQ(Points(curve), "") << "forgotten";
    EXPECT_NEAR(curve.At(2, 1, 10), 5.5, 1e-9);
}

TEST(LightCurve, AFullCurveDropsTheOlderOfTheTwoClosestPoints)
{
    // Sixteen points a quarter of a decade apart, each a level above the
    // one before.
    std::vector<Taught> full;
    for (int i = 0; i < LIGHT_CURVE_POINTS; ++i)
        full.push_back({0.25 * i, i});
    {
        // Beside the point at 1.0 (learned fifth): the two closest are the
        // new one and that point, the older goes.
        LightCurve curve = Teach(full);
        curve.Learn(1.1, 4);
        EXPECT_EQ(curve.Count(), LIGHT_CURVE_POINTS);
        EXPECT_EQ(Points(curve),
                  "0:0 0.25:1 0.5:2 0.75:3 1.1:4 1.25:5 1.5:6 1.75:7 2:8 2.25:9 2.5:10 2.75:11 3:12 3.25:13 3.5:14 "
                  "3.75:15");
    }
    {
        // Two points taught close together earlier, the rest spread: those
        // two are the closest, the older of them goes, even though the new
        // point is far away.
        std::vector<Taught> taught = {{2.6, 10}, {2.52, 10}};
        for (int i = 0; i < LIGHT_CURVE_POINTS - 2; ++i)
            taught.push_back({i < 10 ? 0.25 * i : 0.25 * i + 0.5, i < 10 ? i : i + 1});
        LightCurve curve = Teach(taught);
        EXPECT_EQ(curve.Count(), LIGHT_CURVE_POINTS);
        curve.Learn(4.5, 20);
        EXPECT_EQ(curve.Count(), LIGHT_CURVE_POINTS);
        EXPECT_EQ(Points(curve),
                  "0:0 0.25:1 0.5:2 0.75:3 1:4 1.25:5 1.5:6 1.75:7 2:8 2.25:9 2.52:10 3:11 3.25:12 3.5:13 3.75:14 "
                  "4.5:20");
    }
}

// Any presses at any lights, in any order: the curve never falls as the
// light rises, stays within the limits, keeps no more than its points, and
// always keeps the last choice where it was made.
TEST(LightCurve, ABrighterRoomNeverGivesADarkerScreen)
{
    uint64_t state = 12345;
    auto next = [&state](uint32_t range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33) % range;
    };
    for (int run = 0; run < 200; ++run) {
        LightCurve curve;
        const int32_t min = static_cast<int32_t>(next(3));
        const int32_t max = min + static_cast<int32_t>(next(20));
        for (int press = 0; press < 40; ++press) {
            const double position = next(500) / 100.0 - 0.5;
            const int32_t level = static_cast<int32_t>(next(static_cast<uint32_t>(max + 4)));
            curve.Learn(position, level);
            ASSERT_LE(curve.Count(), LIGHT_CURVE_POINTS);
            if (level >= min && level <= max) {
                EXPECT_NEAR(curve.At(position, min, max), level, 1e-9) << "run " << run << " press " << press;
            }
            double before = -1;
            for (double at = -0.5; at <= 5; at += 0.01) {
                const double value = curve.At(at, min, max);
                ASSERT_GE(value, before) << "run " << run << " press " << press << " at " << at;
                ASSERT_GE(value, min);
                ASSERT_LE(value, max);
                before = value;
            }
        }
    }
}

TEST(LightCurve, TheLevelShownChangesOnlyWhenTheCurveIsClearlyAway)
{
    struct {
        double value;
        int32_t shown;
        int32_t expected;
    } const cases[] = {
        {5.0, -1, 5}, {5.4, -1, 5}, {5.6, -1, 6},  // nothing shown yet: the value rounded
        {5.6, 5, 5},  {5.69, 5, 5}, {5.7, 5, 6},  {5.8, 5, 6}, {6.9, 5, 7},
        {5.4, 6, 6},  {5.3, 6, 5},  {4.4, 6, 4},  {5.5, 5, 5}, {5.5, 6, 6},  // the middle keeps either
        {NAN, 4, 4},  {10, 10, 10}, {1.2, 10, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LightCurveLevelToShow(c.value, c.shown), c.expected) << c.value << " while " << c.shown;

    // A value wavering across the middle between two levels, whichever
    // level it starts from, moves the level at most once.
    for (int32_t start : {5, 6}) {
        int32_t shown = start;
        int changes = 0;
        for (int i = 0; i < 100; ++i) {
            const int32_t next = LightCurveLevelToShow(5.5 + (i % 2 ? 0.15 : -0.15), shown);
            changes += next != shown;
            shown = next;
        }
        EXPECT_EQ(changes, 0) << "from " << start;
    }
}

TEST(LightCurve, BandLevelsAreCarriedOverAsPointsAtTheBandsCentres)
{
    struct {
        const char* what;
        int32_t bands[LIGHT_BANDS];
        const char* points;
    } const cases[] = {
        {"none", {-1, -1, -1, -1, -1, -1}, ""},
        {"one", {-1, -1, 9, -1, -1, -1}, "2:9"},
        {"every band", {1, 2, 4, 6, 8, 10}, "0.5:1 1.34949:2 2:4 2.65051:6 3.34949:8 3.84949:10"},
        {"a brighter band's lower level wins", {-1, 7, -1, 3, -1, -1}, "2.65051:3"},
    };
    for (const auto& c : cases) {
        LightCurve curve;
        curve.CarryOverBands(c.bands);
        EXPECT_EQ(Points(curve), c.points) << c.what;
    }

    // A band's level comes back at the band's middle, and the default
    // around it moves with it, as the bands' own levels did.
    const int32_t bands[LIGHT_BANDS] = {-1, -1, 9, -1, -1, -1};
    LightCurve curve;
    curve.CarryOverBands(bands);
    EXPECT_EQ(LightCurveLevelToShow(curve.At(LightPosition(100, false), 1, 10), -1), 9);
    EXPECT_EQ(LightCurveLevelToShow(curve.At(LightPosition(3, false), 1, 10), -1), 6);
    EXPECT_EQ(LightCurveLevelToShow(curve.At(LightPosition(1000, false), 1, 10), -1), 10);
    for (int band = 0; band < LIGHT_BANDS; ++band) {
        EXPECT_EQ(LightBand(BandCentre(band), -1), band) << "band " << band;
        EXPECT_EQ(LightBand(BandCentre(band), band == 0 ? 1 : band - 1), band) << "past the margin, band " << band;
    }
}

}  // namespace
