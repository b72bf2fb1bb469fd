// The start-up hook: which action each argument string reaches, with the
// library bound and released around brightness actions only.
#include <gtest/gtest.h>

#include "app/backlight_app.h"
#include "backlight/binding.h"
#include "tests/fake/fake_platform.h"

namespace {

// What a run did, in one word and a level.
std::string Effect()
{
    // A box outranks everything else, so a run that showed one is named by it whatever calls it
    // also made.
    if (!fake.boxes.empty())
        return fake.boxes.front().style == MSGBOX_ICONINFORMATION ? "about" : "error";
    if (fake.Called("RegQueryValueEx LightDetectOn size"))
        return "sensor";
    // The first setter call decides. Matching at the start of the text skips the "GetProcAddress"
    // entries, which carry the same function names later in the line.
    for (const std::string& call : fake.calls) {
        for (const char* setter : {"HTCUtilSetOnBatteryBrightnessLevel ", "HTCUtilSetOnPowerBrightnessLevel "}) {
            if (call.rfind(setter, 0) == 0) {
                // A cycle step and a fixed level end in the same setters; only the cycle reads the
                // current level first. The level is what follows the setter's name and blank, so a
                // call ending in "Level 5" without such a read gives "set 5".
                const bool cycle = fake.Called("HTCUtilGetOnBatteryBrightnessLevel");
                return (cycle ? "cycle " : "set ") + call.substr(std::string(setter).size());
            }
        }
    }
    return "nothing";
}

struct RunResult {
    int exitCode;
    bool hookAnswer;
};

// ExitInstance is asked after the hook has run, because its answer depends on how the hook went: 0
// normally, 1 when the binding failed.
RunResult RunWith(const std::u16string& commandLine)
{
    fake.commandLine = commandLine;
    CBacklightApp app;
    const bool answer = app.InitInstance();
    return RunResult{app.ExitInstance(), answer};
}

struct OptionCase {
    std::u16string argument;
    int32_t max;
    std::string effect;  // with the current level 1, a cycle step shows the low step
};

class OptionTable : public testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override
    {
        ResetFakePlatform();
        // The sensor cases need an existing value to work on; the other cases leave it alone.
        fake.values[u"LightDetectOn"] = FakeRegValue{4, {0, 0, 0, 0}};
    }
};

TEST_P(OptionTable, ReachesItsActionAndReleasesWhatItBound)
{
    const OptionCase& c = GetParam();
    fake.maxBrightness = c.max;

    const RunResult run = RunWith(c.argument);

    EXPECT_FALSE(run.hookAnswer);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Effect(), c.effect);
    // Cases that end in "nothing" bind as well: "-t11" can only be turned down once the library
    // has told its maximum.
    const bool binds = c.effect != "sensor" && c.effect != "about";
    EXPECT_EQ(fake.Called("LoadLibrary HTCUtil.dll"), binds);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "FreeLibrary"), binds ? 1 : 0);
    EXPECT_EQ(fake.loadedCount, 0);
    if (binds) {
        // The release has to be the last call, after the setters, since they live in the library.
        EXPECT_EQ(fake.calls.back(), "FreeLibrary");
    }
}

// Each case gives the argument, the maximum and the effect. Halves are rounded down: "-mid" sets 5
// of 10 but 4 of 9, and "-n3" fails at maximum 7, as 3 is not below 3, but works at 8, where the
// half is 4. A bad number after "-t" changes nothing, while a bad one after "-n" still cycles with
// the usual low step 2. The long number is 2^32 + 5, which 32-bit wrapping would turn into a valid
// 5.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTable,
    testing::Values(
        // Whole-text options, in any case and with blanks around them.
        OptionCase{u"-s", 10, "sensor"}, OptionCase{u" \t-S  ", 10, "sensor"}, OptionCase{u"-a", 10, "about"},
        OptionCase{u"  -A", 10, "about"},
        // Merely beginning with them is another option: a cycle step.
        OptionCase{u"-s1", 10, "cycle 2"}, OptionCase{u"-about", 10, "cycle 2"},
        // The default: empty, blanks only, "-n" alone, anything unknown.
        OptionCase{u"", 10, "cycle 2"}, OptionCase{u" \t \r\n", 10, "cycle 2"}, OptionCase{u"-n", 10, "cycle 2"},
        OptionCase{u"hello", 10, "cycle 2"}, OptionCase{u"-t", 10, "cycle 2"}, OptionCase{u"-mi", 10, "cycle 2"},
        OptionCase{u"-m", 10, "cycle 2"},
        // "-t" with a number: 1 to the maximum, read by ParseNumber.
        OptionCase{u"-t5", 10, "set 5"}, OptionCase{u"-T5", 10, "set 5"}, OptionCase{u"-t5x", 10, "set 5"},
        OptionCase{u"-t 5", 10, "set 5"}, OptionCase{u"-t+5", 10, "set 5"}, OptionCase{u"-t05", 10, "set 5"},
        OptionCase{u"-t1", 10, "set 1"}, OptionCase{u"-t10", 10, "set 10"}, OptionCase{u"-t11", 10, "nothing"},
        OptionCase{u"-t0", 10, "nothing"}, OptionCase{u"-t-4", 10, "nothing"}, OptionCase{u"-tx", 10, "nothing"},
        OptionCase{u"-tmin", 10, "nothing"}, OptionCase{u"-t5", 4, "nothing"},
        OptionCase{u"-t4294967301", 10, "nothing"},  // saturates instead of wrapping to 5
        // Prefix options.
        OptionCase{u"-min", 10, "set 1"}, OptionCase{u"-minimum", 10, "set 1"}, OptionCase{u"-MID", 10, "set 5"},
        OptionCase{u"  -MID  ", 9, "set 4"}, OptionCase{u"-max", 10, "set 10"}, OptionCase{u"-maximal", 10, "set 10"},
        // "-n" with a number: the low step when 2 < N < max / 2.
        OptionCase{u"-n3", 10, "cycle 3"}, OptionCase{u"-n4", 10, "cycle 4"}, OptionCase{u"-n5", 10, "cycle 2"},
        OptionCase{u"-n2", 10, "cycle 2"}, OptionCase{u"-nx", 10, "cycle 2"}, OptionCase{u"-n3", 7, "cycle 2"},
        OptionCase{u"-n3", 8, "cycle 3"}, OptionCase{u"-n -3", 10, "cycle 2"}));

class Dispatch : public testing::Test {
protected:
    void SetUp() override { ResetFakePlatform(); }
};

TEST_F(Dispatch, LowStepChangesOnlyForItsRun)
{
    fake.commandLine = u"-n4";
    CBacklightApp app;
    EXPECT_EQ(app.m_nLowLevel, 2);
    app.InitInstance();
    EXPECT_EQ(app.m_nLowLevel, 4);
    // A new object starts at 2 again, which shows that the changed step is kept in the object and
    // not in shared state.
    EXPECT_EQ(CBacklightApp().m_nLowLevel, 2);
}

TEST_F(Dispatch, FailedBindingEndsEveryBrightnessOptionWithTheErrorAlone)
{
    // "-s" and "-a" are left out because they never bind the library.
    for (const char16_t* argument : {u"-t5", u"-min", u"-mid", u"-max", u"-n3", u"", u"other"}) {
        // SetUp runs once for the whole test, so each round resets the fake itself; otherwise the
        // calls and boxes of earlier rounds would add up. The library is taken away after the
        // reset, so that the reset cannot undo it.
        ResetFakePlatform();
        fake.libraryPresent = false;
        const RunResult run = RunWith(argument);
        EXPECT_FALSE(run.hookAnswer);
        EXPECT_EQ(run.exitCode, 1) << "a failed binding is not a success";
        // The exact list shows that no level was read or set after the failure, and that nothing
        // was released.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"LoadLibrary HTCUtil.dll", "MessageBox"}));
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text, u"ERROR: unable to load DLL\n");
    }
}

TEST_F(Dispatch, MessageMapNamesTheBaseMapAndHoldsOnlyTheEndMarker)
{
    CBacklightApp app;
    const AFX_MSGMAP* map = app.GetMessageMap();
    EXPECT_EQ(map, &CBacklightApp::messageMap);
    EXPECT_EQ(map->pBaseMap, &CWinApp::messageMap);
    // A zero message with a null function ends the table, so finding it in the first entry means
    // that the class handles no messages of its own.
    EXPECT_EQ(map->lpEntries[0].nMessage, 0u);
    EXPECT_EQ(map->lpEntries[0].pfn, nullptr);
}

TEST_F(Dispatch, FrameworkMainRunsTheHookOnTheOneApplicationObject)
{
    fake.commandLine = u"-max";
    CBacklightApp app;
    // AfxWinMain takes no arguments, so constructing the object must be enough for the framework
    // to find it.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(), 0);
    EXPECT_TRUE(fake.Called("HTCUtilSetOnBatteryBrightnessLevel 10"));
}

struct NumberCase {
    const char16_t* text;
    int32_t number;
};

TEST(ParseNumber, ReadsTheDecimalNumberAtTheStart)
{
    // Blanks and one sign may come before the digits, and reading stops at the first other
    // character. Text without a number gives 0, which "-t" then refuses as below 1. "2147483648"
    // is one too many and saturates, while "-2147483648" is exactly INT32_MIN and still fits.
    const NumberCase cases[] = {
        {u"5", 5},
        {u"05", 5},
        {u"+5", 5},
        {u"-4", -4},
        {u" 5", 5},
        {u"\t12ab", 12},
        {u"5x", 5},
        {u"x5", 0},
        {u"", 0},
        {u"-", 0},
        {u"+-5", 0},
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},
        {u"-2147483648", INT32_MIN},
        {u"99999999999999999999", INT32_MAX},
        {u"-99999999999", INT32_MIN},
        {u"\u0663", 0},  // a non-ASCII digit is not a digit
        {u"7\u00e9", 7},
    };
    CBacklightApp app;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(app.ParseNumber(CString(cases[i].text)), cases[i].number) << "case " << i;
}

}  // namespace
