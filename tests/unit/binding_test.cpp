// Binding the vendor library: lookups in their order, the first missing
// entry point reported, the limits read once, and what is released.
#include "backlight/binding.h"

#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"

namespace {

// Checks loading and unloading of the vendor library against a fake platform that records calls as
// text in fake.calls. A test sets what the fake library offers, loads it, and compares the whole
// call list, so an extra, missing or reordered call fails. This array holds the expected lookup
// order and kVariables the pointer that each name fills, index for index, so the two must change
// together. The firstMissing numbers of the parameterised cases index both.
const std::vector<std::string> kNames = {"HTCUtilGetBacklightMaxBrightness",   "HTCUtilGetBacklightMinBrightness",
                                         "HTCUtilSetOnBatteryBrightnessLevel", "HTCUtilSetOnPowerBrightnessLevel",
                                         "HTCUtilGetOnBatteryBrightnessLevel", "HTCUtilGetOnPowerBrightnessLevel"};

PFN_BRIGHTNESS* const kVariables[] = {&g_pfnGetBacklightMaxBrightness,   &g_pfnGetBacklightMinBrightness,
                                      &g_pfnSetOnBatteryBrightnessLevel, &g_pfnSetOnPowerBrightnessLevel,
                                      &g_pfnGetOnBatteryBrightnessLevel, &g_pfnGetOnPowerBrightnessLevel};

class Binding : public testing::Test {
protected:
    void SetUp() override { ResetFakePlatform(); }
};

TEST_F(Binding, AllPresentResolvesInOrderThenReadsMaximumBeforeMinimum)
{
    fake.maxBrightness = 20;
    fake.minBrightness = -3;  // cached as written, without any check

    ASSERT_TRUE(LoadBacklightLibrary());

    std::vector<std::string> expected = {"LoadLibrary HTCUtil.dll"};
    for (const std::string& name : kNames)
        expected.push_back("GetProcAddress " + name);
    // The limits are read only after all six lookups have succeeded, so no vendor function runs on
    // a partly bound library.
    expected.push_back("HTCUtilGetBacklightMaxBrightness");
    expected.push_back("HTCUtilGetBacklightMinBrightness");
    EXPECT_EQ(fake.calls, expected);
    EXPECT_TRUE(fake.boxes.empty());
    // The vendor functions must be given the globals' own addresses; reading into a local and
    // copying it would pass the value checks below but fail here.
    EXPECT_EQ(fake.maxAddress, &g_nMaxBrightness);
    EXPECT_EQ(fake.minAddress, &g_nMinBrightness);
    EXPECT_EQ(g_nMaxBrightness, 20);
    EXPECT_EQ(g_nMinBrightness, -3);
    for (PFN_BRIGHTNESS* variable : kVariables)
        EXPECT_NE(*variable, nullptr);

    UnloadBacklightLibrary();
    EXPECT_EQ(fake.calls.back(), "FreeLibrary");
    EXPECT_EQ(fake.loadedCount, 0);
}

TEST_F(Binding, AbsentLibraryShowsTheLoadErrorAndLooksUpNothing)
{
    fake.libraryPresent = false;
    EXPECT_FALSE(LoadBacklightLibrary());
    // Comparing the full list also proves that no FreeLibrary follows a failed load, as there is
    // no handle to release.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"LoadLibrary HTCUtil.dll", "MessageBox"}));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, u"ERROR: unable to load DLL\n");
    EXPECT_EQ(fake.boxes[0].style, 0u);
    EXPECT_EQ(fake.boxes[0].helpId, 0u);
    EXPECT_EQ(g_hBacklightLib, nullptr);
}

// When several names are missing, firstMissing is the lowest of their indexes, because the lookups
// stop there.
struct MissingCase {
    std::set<std::string> missing;
    size_t firstMissing;  // index into kNames
};

class MissingEntryPoint : public testing::TestWithParam<MissingCase> {
protected:
    void SetUp() override { ResetFakePlatform(); }
};

TEST_P(MissingEntryPoint, ReportsTheFirstOneAndReleasesOnce)
{
    const MissingCase& c = GetParam();
    fake.missingEntryPoints = c.missing;

    EXPECT_FALSE(LoadBacklightLibrary());

    std::vector<std::string> expected = {"LoadLibrary HTCUtil.dll"};
    // The bound is inclusive because the failing lookup is recorded too: with firstMissing 1 the
    // list holds two lookups, then the box and the release.
    for (size_t i = 0; i <= c.firstMissing; ++i)
        expected.push_back("GetProcAddress " + kNames[i]);
    expected.push_back("MessageBox");
    expected.push_back("FreeLibrary");  // after the box is closed
    EXPECT_EQ(fake.calls, expected);
    ASSERT_EQ(fake.boxes.size(), 1u);
    const std::string& name = kNames[c.firstMissing];
    // Widening character by character is enough here, as the names are plain ASCII.
    EXPECT_EQ(fake.boxes[0].text, u"ERROR: unable to find DLL function " + std::u16string(name.begin(), name.end()));
    EXPECT_EQ(fake.boxes[0].style, 0u);
    EXPECT_EQ(fake.loadedCount, 0);

    // Resolved ones keep their addresses; the missing one and those after it
    // stay null; neither limit was read.
    for (size_t i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(*kVariables[i] != nullptr, i < c.firstMissing) << kNames[i];
    EXPECT_EQ(g_nMaxBrightness, 0);
    EXPECT_EQ(g_nMinBrightness, 0);
    EXPECT_NE(g_hBacklightLib, nullptr) << "the released handle is not cleared";
}

// The cases cover the first index, the last and two between. The second lacks the names at 1 and
// 3, and must report 1 without ever looking up 3.
INSTANTIATE_TEST_SUITE_P(
    Binding, MissingEntryPoint,
    testing::Values(MissingCase{{"HTCUtilGetBacklightMaxBrightness"}, 0},
                    MissingCase{{"HTCUtilGetBacklightMinBrightness", "HTCUtilSetOnPowerBrightnessLevel"}, 1},
                    MissingCase{{"HTCUtilSetOnBatteryBrightnessLevel"}, 2},
                    MissingCase{{"HTCUtilGetOnPowerBrightnessLevel"}, 5}));

// Needs a null handle at the start; one left over from an earlier test would be released here and
// show up in the calls.
TEST_F(Binding, UnloadWithoutAHandleDoesNothing)
{
    UnloadBacklightLibrary();
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
