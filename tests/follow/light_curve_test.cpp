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

// The points as stored in the registry: what text is read as which points,
// what is refused and why, and the text written for points. A refused text
// leaves the curve as it was.
TEST(LightCurve, TheStoredTextIsReadAsPointsOrRefusedWithAReason)
{
    struct {
        const char* text;
        const char* points;  // as Points() writes them, or the reason for a refusal
        bool read;
    } const cases[] = {
        {"", "", true},
        {"   ", "", true},
        {"10:3", "1:3", true},
        {"1:3 100:5 10000:9", "0:3 2:5 4:9", true},
        {"\t10:3  1000:8 ", "1:3 3:8", true},
        {"0:2", "0:2", true},                 // no light is the dark
        {"0.5:2", "0:2", true},               // below 1 lux too
        {"100000:10", "5:10", true},          // brighter than the scale
        {"1000000:10", "6:10", true},         // the brightest stored
        {"10:7 1000:3", "3:3", true},         // a later point removes the one it contradicts
        {"10:3 10.01:4", "1.00043:4", true},  // one light: the later point
        {"100:0010", "2:10", true},
        {"1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1 16:1",
         "0:1 0.30103:1 0.477121:1 0.60206:1 0.69897:1 0.778151:1 0.845098:1 0.90309:1 0.954243:1 1:1 1.04139:1 "
         "1.07918:1 1.11394:1 1.14613:1 1.17609:1 1.20412:1",
         true},
        {"1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1 16:1 17:1", "it has more than 16 points",
         false},
        {"bright", "a point is not of the form lux:level", false},
        {"10:3 garbage", "a point is not of the form lux:level", false},
        {"10", "a point is not of the form lux:level", false},
        {"10:", "a point is not of the form lux:level", false},
        {":3", "a point is not of the form lux:level", false},
        {"10:3:4", "a point is not of the form lux:level", false},
        {"10,3", "a point is not of the form lux:level", false},
        {"-10:3", "a point is not of the form lux:level", false},
        {"10:-3", "a point is not of the form lux:level", false},
        {"10:3.5", "a point is not of the form lux:level", false},
        {"1e3:3", "a point is not of the form lux:level", false},
        {"nan:3", "a point is not of the form lux:level", false},
        {"inf:3", "a point is not of the form lux:level", false},
        {"1.2.3:3", "a point is not of the form lux:level", false},
        {".:3", "a point is not of the form lux:level", false},
        {"1000001:3", "a point's light is above 1,000,000 lux", false},
        {"99999999999999999999999999999999999999999999999999:3", "a point's light is above 1,000,000 lux", false},
        {"10:10001", "a point's level is above 10000", false},
        {"10:99999999999999999999999999", "a point's level is above 10000", false},
    };
    for (const auto& c : cases) {
        LightCurve curve = Teach({{2.5, 6}});
        const char* why = "";
        EXPECT_EQ(ParseLightCurve(c.text, &curve, &why), c.read) << c.text;
        EXPECT_EQ(c.read ? Points(curve) : std::string(why), c.points) << c.text;
        if (!c.read) {
            EXPECT_EQ(Points(curve), "2.5:6") << c.text;
        }
    }
}

TEST(LightCurve, PointsAreWrittenAsLuxAndLevelAndReadBackAsWritten)
{
    struct {
        std::vector<Taught> taught;
        const char* text;
    } const cases[] = {
        {{}, ""},
        {{{0, 1}}, "1:1"},
        {{{0.5, 2}, {2.0791812460476249, 5}, {2.6532125137753435, 7}, {3.9030899869919438, 10}},
         "3.16:2 120:5 450:7 8000:10"},
        {{{2.6505149978319906, 7}}, "447:7"},  // band 3's centre
        {{{5.0914, 10000}}, "123000:10000"},   // written out in full
        {{{6, 3}}, "1000000:3"},
    };
    for (const auto& c : cases) {
        const LightCurve curve = Teach(c.taught);
        char text[LIGHT_CURVE_TEXT];
        FormatLightCurve(curve, text);
        EXPECT_STREQ(text, c.text);
        LightCurve read;
        const char* why = "";
        ASSERT_TRUE(ParseLightCurve(text, &read, &why)) << text << ": " << why;
        char again[LIGHT_CURVE_TEXT];
        FormatLightCurve(read, again);
        EXPECT_STREQ(again, c.text);
        ASSERT_EQ(read.Count(), curve.Count());
        for (int i = 0; i < curve.Count(); ++i) {
            EXPECT_NEAR(read.Point(i).dPosition, curve.Point(i).dPosition, LIGHT_CURVE_SAME_LIGHT / 2) << text;
            EXPECT_EQ(read.Point(i).nLevel, curve.Point(i).nLevel) << text;
        }
    }

    // The fullest curve there is: sixteen points of the brightest light and
    // the highest level fit the stored text.
    LightCurve full;
    for (int i = 0; i < LIGHT_CURVE_POINTS; ++i)
        full.Learn(4.8 + i * 0.08, DEVICE_LEVEL_LIMIT);
    char text[LIGHT_CURVE_TEXT];
    FormatLightCurve(full, text);
    LightCurve read;
    const char* why = "";
    EXPECT_TRUE(ParseLightCurve(text, &read, &why)) << text << ": " << why;
    EXPECT_EQ(read.Count(), LIGHT_CURVE_POINTS) << text;
}
