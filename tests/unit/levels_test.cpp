// Brightness levels: the power source, the clamp and the cycle.
#include <gtest/gtest.h>

#include "app/backlight_app.h"
#include "backlight/binding.h"
#include "tests/fake/fake_platform.h"

namespace {

// Drives the app's set and cycle operations against a fake platform and judges them by the calls
// the fake records. Each test goes through Bind, which resets the fake, applies limits and power
// source and loads the library; it then adjusts the fake, runs one operation and reads fake.calls,
// mostly through SetterCall. The fake is shared global state, so a test's own overrides must
// follow Bind, which would wipe them.
enum Source { kBattery, kPower };

// Binds the fake library with the given limits, ready for one operation.
void Bind(int32_t min, int32_t max, Source source)
{
    ResetFakePlatform();
    fake.minBrightness = min;
    fake.maxBrightness = max;
    fake.acLineStatus = source == kPower ? 1 : 0;
    // ASSERT_TRUE returns from the enclosing function on failure, so it compiles only where that
    // function returns void; Bind therefore cannot hand back a result.
    ASSERT_TRUE(LoadBacklightLibrary());
    // Drops whatever loading recorded, so the tests can compare the exact number and order of an
    // operation's own calls.
    fake.calls.clear();
}

// The one setter call of the operation, e.g. "battery 5"; "" when none.
std::string SetterCall()
{
    std::string found;
    for (const std::string& call : fake.calls) {
        // Each prefix ends in a space, so the remainder is just the argument:
        // "HTCUtilSetOnPowerBrightnessLevel 5" becomes "power 5".
        for (const auto& [prefix, name] :
             {std::pair<std::string, std::string>{"HTCUtilSetOnBatteryBrightnessLevel ", "battery "},
              {"HTCUtilSetOnPowerBrightnessLevel ", "power "}}) {
            if (call.rfind(prefix, 0) == 0) {
                // A second setter call fails the test without stopping it, and the later call is
                // then the one returned.
                EXPECT_EQ(found, "") << "more than one setter call";
                found = name + call.substr(prefix.size());
            }
        }
    }
    return found;
}

struct SetCase {
    int32_t min, max, level;
    Source source;
    std::string setter;
};

class SetLevel : public testing::TestWithParam<SetCase> {};

TEST_P(SetLevel, ClampsToTheLimitsAndSetsOnlyTheCurrentSource)
{
    const SetCase& c = GetParam();
    Bind(c.min, c.max, c.source);
    CBacklightApp app;

    app.SetBrightnessLevel(c.level);

    EXPECT_EQ(SetterCall(), c.setter);
    // SetterCall ignores entries that are not setters, so the total is what rules out a getter or
    // a repeated power query.
    EXPECT_EQ(fake.calls.size(), 2u) << "one power query and one setter, no getter";
    EXPECT_EQ(fake.calls.front(), "PowerStatus 24 1");
}

// The minimum has the last word: with limits 8 and 5, level 100 is cut to 5 and then raised to 8.
// The INT32 extremes would upset a clamp that subtracts a limit from the level, as that can
// overflow.
INSTANTIATE_TEST_SUITE_P(Levels, SetLevel,
                         testing::Values(SetCase{1, 10, 5, kBattery, "battery 5"}, SetCase{1, 10, 5, kPower, "power 5"},
                                         SetCase{1, 10, 11, kBattery, "battery 10"},
                                         SetCase{1, 10, INT32_MAX, kPower, "power 10"},
                                         SetCase{1, 10, 10, kBattery, "battery 10"},
                                         SetCase{1, 10, 1, kBattery, "battery 1"}, SetCase{1, 10, 0, kPower, "power 1"},
                                         SetCase{1, 10, INT32_MIN, kBattery, "battery 1"},
                                         SetCase{3, 10, 1, kBattery, "battery 3"},
                                         // A minimum above the maximum: every level becomes the minimum.
                                         SetCase{8, 5, 1, kBattery, "battery 8"}, SetCase{8, 5, 100, kPower, "power 8"},
                                         SetCase{-5, -2, 0, kBattery, "battery -2"}));

TEST(PowerSource, OnlyAnAcLineStatusOfOneIsExternalPower)
{
    for (const auto& [status, setter] :
         {std::pair<uint8_t, std::string>{1, "power 4"}, {0, "battery 4"}, {2, "battery 4"}, {255, "battery 4"}}) {
        Bind(1, 10, kBattery);
        // Overrides the status Bind has just set, hence the order.
        fake.acLineStatus = status;
        CBacklightApp().SetBrightnessLevel(4);
        // The cast makes gtest print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(SetterCall(), setter) << int(status);
    }
    // Starts from external power, so a query that did write would give "power 4"; "battery 4"
    // shows that the zero status was used.
    Bind(1, 10, kPower);
    fake.powerQueryWrites = false;  // a failed query leaves the zero-filled record
    CBacklightApp().SetBrightnessLevel(4);
    EXPECT_EQ(SetterCall(), "battery 4");
}

struct CycleCase {
    int32_t min, max, low, current;
    int32_t next;  // level passed to the setter
};

class Cycle : public testing::TestWithParam<CycleCase> {};

TEST_P(Cycle, StepsToTheNextLevelOnEitherSource)
{
    const CycleCase& c = GetParam();
    // Runs the same case on both sources, since the steps must not depend on which one is active.
    for (Source source : {kBattery, kPower}) {
        Bind(c.min, c.max, source);
        (source == kPower ? fake.powerLevel : fake.batteryLevel) = c.current;
        CBacklightApp app;
        // Has to be set before the cycle, which takes its low step from this field.
        app.m_nLowLevel = c.low;

        app.CycleBrightness();

        EXPECT_EQ(SetterCall(), (source == kPower ? "power " : "battery ") + std::to_string(c.next))
            << (source == kPower ? "on power" : "on battery");
    }
}

// The middle step is half the maximum, rounded down: 10 gives 5, 9 gives 4, 20 gives 10. A level
// at or above the maximum, or below 1, goes to 1, and the clamp comes last, so 10 with a minimum
// of 3 wraps to 1 and ends as 3.
INSTANTIATE_TEST_SUITE_P(Levels, Cycle,
                         testing::Values(
                             // The plain cycle 1 -> 2 -> 5 -> 10 -> 1, and levels between steps.
                             CycleCase{1, 10, 2, 1, 2}, CycleCase{1, 10, 2, 2, 5}, CycleCase{1, 10, 2, 5, 10},
                             CycleCase{1, 10, 2, 10, 1}, CycleCase{1, 10, 2, 3, 5}, CycleCase{1, 10, 2, 4, 5},
                             CycleCase{1, 10, 2, 6, 10}, CycleCase{1, 10, 2, 9, 10}, CycleCase{1, 10, 2, 0, 1},
                             CycleCase{1, 10, 2, -7, 1}, CycleCase{1, 10, 2, 11, 1}, CycleCase{1, 10, 2, INT32_MIN, 1},
                             // An odd maximum: 1 -> 2 -> 4 -> 9 -> 1.
                             CycleCase{1, 9, 2, 2, 4}, CycleCase{1, 9, 2, 4, 9}, CycleCase{1, 9, 2, 9, 1},
                             // A middle step not above the low step is skipped: 1 -> 2 -> 5 -> 1.
                             CycleCase{1, 5, 2, 1, 2}, CycleCase{1, 5, 2, 2, 5}, CycleCase{1, 5, 2, 5, 1},
                             // A low step at or above the maximum: clamped to the maximum.
                             CycleCase{1, 10, 12, 1, 10}, CycleCase{1, 10, 12, 9, 10}, CycleCase{1, 10, 12, 10, 1},
                             // A maximum of 1 or less: always 1, then clamped.
                             CycleCase{1, 1, 2, 1, 1}, CycleCase{0, 0, 2, 0, 0}, CycleCase{-4, -2, 2, -3, -2},
                             // A minimum of 3: 3 -> 5 -> 10 -> 3; the low step is never reached.
                             CycleCase{3, 10, 2, 10, 3}, CycleCase{3, 10, 2, 3, 5}, CycleCase{3, 10, 2, 5, 10},
                             // The low step from "-n".
                             CycleCase{1, 20, 4, 1, 4}, CycleCase{1, 20, 4, 4, 10}));

TEST(CycleOnPower, ReadsBatteryThenPowerAndOnlyThePowerLevelDecides)
{
    Bind(1, 10, kPower);
    fake.batteryLevel = 10;  // would wrap to 1
    fake.powerLevel = 2;     // goes to 5
    CBacklightApp().CycleBrightness();
    // Comparing the whole list fixes the order too: the battery level is read even on power,
    // though its value has no effect on the result.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"PowerStatus 24 1", "HTCUtilGetOnBatteryBrightnessLevel",
                                        "HTCUtilGetOnPowerBrightnessLevel", "HTCUtilSetOnPowerBrightnessLevel 5"}));
}

TEST(CycleOnBattery, NeverReadsThePowerLevel)
{
    Bind(1, 10, kBattery);
    fake.batteryLevel = 2;
    CBacklightApp().CycleBrightness();
    // Only the full list can show that the power getter is missing, because SetterCall looks at
    // setters alone.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"PowerStatus 24 1", "HTCUtilGetOnBatteryBrightnessLevel",
                                                    "HTCUtilSetOnBatteryBrightnessLevel 5"}));
}

}  // namespace
