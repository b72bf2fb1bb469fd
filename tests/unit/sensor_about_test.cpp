// The light-sensor toggle over the registry, and the about message.
#include <gtest/gtest.h>

#include "app/backlight_app.h"
#include "tests/fake/fake_platform.h"

namespace {

using Data = std::vector<uint8_t>;

// Checks the light-sensor toggle through the fake registry and the about message through the
// fake's recorded boxes. A SensorCase describes the registry before the toggle and what must be
// there afterwards; the parameterized test seeds the fake from it, toggles once and compares
// value, calls and open handles. Separate tests cover a failed key creation, two toggles in a row
// and the message box. Each test resets the shared fake before seeding it.
struct SensorCase {
    const char* name;
    bool keyExists;
    bool valueExists;
    FakeRegValue stored;
    bool written;
    FakeRegValue after;  // when written
};

class LightSensor : public testing::TestWithParam<SensorCase> {};

TEST_P(LightSensor, FlipsZeroAndOneAndLeavesEverythingElse)
{
    const SensorCase& c = GetParam();
    ResetFakePlatform();
    fake.keyExists = c.keyExists;
    if (c.valueExists)
        fake.values[u"LightDetectOn"] = c.stored;

    CBacklightApp().ToggleLightSensor();

    EXPECT_EQ(fake.calls.front(), "RegCreateKeyEx 0x80000001 ControlPanel\\BackLight 0 null 0 0 null");
    EXPECT_TRUE(fake.keyExists) << "the key exists afterwards";
    // Checked apart from the data, so that rewriting an unchanged value would also be noticed.
    EXPECT_EQ(fake.Called("RegSetValueEx LightDetectOn"), c.written);
    if (c.written)
        EXPECT_EQ(fake.values.at(u"LightDetectOn"), c.after);
    else if (c.valueExists)
        EXPECT_EQ(fake.values.at(u"LightDetectOn"), c.stored);
    else
        EXPECT_TRUE(fake.values.empty()) << "no value is created";
    for (uint32_t capacity : fake.readCapacities)
        EXPECT_LE(capacity, 4u) << "no read may deliver more than the four-byte value";
    // Closing last means that any write happened while the key was still open.
    EXPECT_EQ(fake.calls.back(), "RegCloseKey");
    EXPECT_EQ(fake.openKeys, 0);
}

// Bytes missing from a short value count as zero, so {1} reads as 1 and no data as 0. A rewrite
// stores four bytes and keeps the old type, as type 3 shows. "high byte" catches a test of the low
// byte alone, and "text" starts with the character '1', not the number 1.
INSTANTIATE_TEST_SUITE_P(
    Sensor, LightSensor,
    testing::Values(SensorCase{"on", true, true, {4, {1, 0, 0, 0}}, true, {4, {0, 0, 0, 0}}},
                    SensorCase{"off", true, true, {4, {0, 0, 0, 0}}, true, {4, {1, 0, 0, 0}}},
                    SensorCase{"two", true, true, {4, {2, 0, 0, 0}}, false, {}},
                    SensorCase{"high byte", true, true, {4, {1, 0, 0, 1}}, false, {}},
                    SensorCase{"one byte", true, true, {4, {1}}, true, {4, {0, 0, 0, 0}}},
                    SensorCase{"no data", true, true, {4, {}}, true, {4, {1, 0, 0, 0}}},
                    SensorCase{"other type", true, true, {3, {0, 0, 0, 0}}, true, {3, {1, 0, 0, 0}}},
                    SensorCase{"text", true, true, {1, {'1', 0}}, false, {}},
                    // Longer than the four-byte value: not ours to rewrite.
                    SensorCase{"eight bytes", true, true, {11, {1, 0, 0, 0, 0, 0, 0, 0}}, false, {}},
                    SensorCase{"absent value", true, false, {}, false, {}},
                    SensorCase{"absent key", false, false, {}, false, {}}),
    [](const testing::TestParamInfo<SensorCase>& param) {
        std::string name = param.param.name;
        // gtest accepts only letters, digits and underscores in these names, so "high byte"
        // becomes "high_byte".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(LightSensorFailure, FailedCreateReadsNothingAndClosesTheNullKey)
{
    ResetFakePlatform();
    fake.keyCreateFails = true;
    // Seeds a value that a working toggle would flip to 0, so leaving it alone is visible.
    fake.values[u"LightDetectOn"] = FakeRegValue{4, {1, 0, 0, 0}};
    CBacklightApp().ToggleLightSensor();
    // The failed create and the close are the two calls, which leaves no room for a read or write.
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls.back(), "RegCloseKey null");
    EXPECT_EQ(fake.values.at(u"LightDetectOn"), (FakeRegValue{4, {1, 0, 0, 0}}));
}

TEST(LightSensorTwice, RestoresTheStartingValue)
{
    ResetFakePlatform();
    fake.values[u"LightDetectOn"] = FakeRegValue{4, {1, 0, 0, 0}};
    CBacklightApp app;
    app.ToggleLightSensor();
    // Must read back the 0 that the first toggle stored in order to return to 1.
    app.ToggleLightSensor();
    EXPECT_EQ(fake.values.at(u"LightDetectOn"), (FakeRegValue{4, {1, 0, 0, 0}}));
}

TEST(AboutBox, ShowsThreeLinesWithTheInformationIconAndTouchesNothing)
{
    ResetFakePlatform();
    CBacklightApp().ShowAboutBox();
    // Stops the test here when no box was recorded, because the checks below index boxes[0].
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, u"Version 1.2\r\nDeveloped by Tesselwick\r\nhttps://www.marrowby.example/");
    EXPECT_EQ(fake.boxes[0].style, 0x40u);
    EXPECT_EQ(fake.boxes[0].helpId, 0u);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"MessageBox"}) << "no library, no registry";
}

}  // namespace
