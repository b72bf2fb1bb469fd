// The companion's monitors (follow/monitors.h) over the recording
// stand-in libddcutil (tests/follow/ddcutil_standin.cpp), loaded through
// PELLARIN_DDCUTIL as the real library would be. Assertions are about what
// reached each monitor and in which order, never about how long it took;
// waits have generous bounds.
#include "follow/monitors.h"

#include <sys/stat.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/common/device.h"
#include "tests/support/elf_cut.h"
#include "tests/support/temp_dir.h"

namespace {

const uint32_t WAIT_MS = 30000;

struct Call {
    long nSequence;
    std::string what;  // "set", "open", ...
    std::vector<std::string> args;
};

class Monitors : public testing::Test {
protected:
    Monitors()
        : log_(dir_ / "calls.log"),
          registry_(dir_ / "registry.reg"),
          libraryEnv_("PELLARIN_DDCUTIL", DDCUTIL_STANDIN),
          logEnv_("DDCUTIL_STANDIN_LOG", log_.c_str()),
          registryEnv_("PELLARIN_REGISTRY", registry_.c_str())
    {
    }
    ~Monitors() override
    {
        EXPECT_TRUE(monitors_.Shutdown(WAIT_MS));
        unsetenv("DDCUTIL_STANDIN_MONITORS");
        DeviceReleaseKey();
    }

    // Detects the monitors described; answers what the detection said.
    std::string Detect(const char* pszMonitors)
    {
        setenv("DDCUTIL_STANDIN_MONITORS", pszMonitors, 1);
        testing::internal::CaptureStderr();
        monitors_.Detect();
        const bool bIdle = monitors_.WaitIdle(WAIT_MS);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(bIdle) << "the detection did not end";
        return said;
    }

    // Shows a level and waits until every monitor is done with it.
    std::string Show(int32_t nLevel, int32_t nMaxLevel = 10)
    {
        testing::internal::CaptureStderr();
        monitors_.ShowLevel(nLevel, nMaxLevel);
        const bool bIdle = monitors_.WaitIdle(WAIT_MS);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(bIdle) << "the writes did not end";
        return said;
    }

    std::vector<Call> Calls() const
    {
        std::vector<Call> calls;
        std::istringstream in(ReadFile(log_));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            Call call;
            words >> call.nSequence >> call.what;
            for (std::string word; words >> word;)
                call.args.push_back(word);
            calls.push_back(call);
        }
        return calls;
    }

    // The values written to one monitor, in order ("!" after one that failed).
    std::vector<std::string> Writes(const std::string& monitor) const
    {
        std::vector<std::string> writes;
        for (const Call& call : Calls())
            if (call.what == "set" && call.args.at(0) == monitor)
                writes.push_back(call.args.at(1) + (call.args.size() > 2 ? "!" : ""));
        return writes;
    }

    // Every handle opened was closed, and no display was opened twice.
    void ExpectHandlesClosed() const
    {
        std::map<std::string, int> open;
        for (const Call& call : Calls()) {
            if (call.what == "open" && call.args.at(1) != "refused") {
                EXPECT_EQ(call.args.size(), 2u) << "monitor " << call.args[0] << " opened while open";
                ++open[call.args.at(1)];
            }
            if (call.what == "close")
                --open[call.args.at(0)];
        }
        for (const auto& handle : open)
            EXPECT_EQ(handle.second, 0) << "handle " << handle.first;
    }

    TempDir dir_;
    std::string log_, registry_;
    ScopedEnv libraryEnv_, logEnv_, registryEnv_;
    ExternalMonitors monitors_;
};

TEST_F(Monitors, EachMonitorGetsTheLevelOnItsOwnScale)
{
    EXPECT_EQ(Detect("max=100 current=10,max=400 current=10,max=1000 current=10"),
              "pellarin-follow: 3 monitors found: bus 3 (PEL Standin 0) bus 4 (PEL Standin 1) bus 5 (PEL Standin 2)\n");
    EXPECT_EQ(monitors_.Found(), 3);
    EXPECT_EQ(Calls().size(), 2u) << "a detection only lists (and frees the list): no monitor is opened";

    // level, max level -> the raw values on scales of 100, 400 and 1000
    const struct {
        int32_t nLevel, nMaxLevel;
        const char *psz100, *psz400, *psz1000;
    } aCases[] = {
        {10, 10, "100", "400", "1000"}, {3, 10, "30", "120", "300"},
        {1, 7, "14", "57", "143"},      {0, 10, "10", "40", "100"},  // below 1: the lowest level
        {99, 10, "100", "400", "1000"},                              // above the maximum: the maximum
    };
    std::vector<std::string> expected100, expected400, expected1000;
    for (const auto& c : aCases) {
        EXPECT_EQ(Show(c.nLevel, c.nMaxLevel), "");
        expected100.push_back(c.psz100);
        expected400.push_back(c.psz400);
        expected1000.push_back(c.psz1000);
    }
    EXPECT_EQ(Writes("0"), expected100);
    EXPECT_EQ(Writes("1"), expected400);
    EXPECT_EQ(Writes("2"), expected1000);
    ExpectHandlesClosed();
}

// Each owner has monitors of its own: another set, never detected and shut
// down, neither sees these nor stops them.
TEST_F(Monitors, AnotherSetIsApartFromThisOne)
{
    Detect("max=100 current=10");
    {
        ExternalMonitors other;
        EXPECT_EQ(other.Found(), 0);
        int nFound = 0;
        MonitorReport report;
        EXPECT_EQ(other.Report(&report, 1, &nFound), 0);
        EXPECT_EQ(nFound, -1) << "it has detected nothing";
        EXPECT_TRUE(other.Shutdown(WAIT_MS));
    }
    EXPECT_EQ(monitors_.Found(), 1);
    EXPECT_EQ(Show(3), "");
    EXPECT_EQ(Writes("0"), std::vector<std::string>{"30"});
}

TEST_F(Monitors, AMonitorThatShowsTheValueAlreadyIsNotWritten)
{
    Detect("max=100 current=50");
    Show(5);
    EXPECT_TRUE(Writes("0").empty());
    EXPECT_EQ(Calls().back().what, "close") << "it was read, then closed";
    ExpectHandlesClosed();
}

TEST_F(Monitors, TenLevelsInARowGiveAtMostTwoWritesTheLastOneLast)
{
    Detect("max=100 current=0 delay=50,max=255 current=0");
    // The burst all at once, and again with the first write in flight while
    // the other nine come.
    for (int32_t nLevel = 1; nLevel <= 10; ++nLevel)
        monitors_.ShowLevel(nLevel, 10);
    ASSERT_TRUE(monitors_.WaitIdle(WAIT_MS));
    for (const char* pszMonitor : {"0", "1"}) {
        const std::vector<std::string> writes = Writes(pszMonitor);
        ASSERT_GE(writes.size(), 1u) << "monitor " << pszMonitor;
        EXPECT_LE(writes.size(), 2u) << "monitor " << pszMonitor;
        EXPECT_EQ(writes.back(), pszMonitor == std::string("0") ? "100" : "255") << "monitor " << pszMonitor;
    }

    // The same first monitor, now back at 0 (its words changed).
    Detect("max=100 current=0 delay=50 bus=3");
    const size_t nWritesBefore = Writes("0").size();
    monitors_.ShowLevel(1, 10);
    for (int i = 0; i < 3000 && Calls().back().what != "get"; ++i)
        usleep(10000);
    for (int32_t nLevel = 2; nLevel <= 10; ++nLevel)
        monitors_.ShowLevel(nLevel, 10);
    ASSERT_TRUE(monitors_.WaitIdle(WAIT_MS));
    const std::vector<std::string> writes = Writes("0");
    EXPECT_EQ(std::vector<std::string>(writes.begin() + nWritesBefore, writes.end()),
              (std::vector<std::string>{"10", "100"}));
    ExpectHandlesClosed();
}

TEST_F(Monitors, ASlowMonitorDelaysNoOther)
{
    // The slow monitor is listed first: were the writes made one after the
    // other, the fast one would be written only after it.
    Detect("max=100 current=0 delay=3000,max=100 current=0");
    monitors_.ShowLevel(4, 10);
    ASSERT_TRUE(monitors_.WaitIdle(WAIT_MS));
    long nFastSet = 0, nSlowSet = 0;
    for (const Call& call : Calls())
        if (call.what == "set")
            (call.args.at(0) == "0" ? nSlowSet : nFastSet) = call.nSequence;
    ASSERT_NE(nFastSet, 0);
    ASSERT_NE(nSlowSet, 0);
    EXPECT_LT(nFastSet, nSlowSet) << "the fast monitor was written only after the slow one";
    ExpectHandlesClosed();
}

TEST_F(Monitors, AFailingMonitorSaysSoOnceStopsNoOtherAndIsTriedAtTheNextLevel)
{
    Detect("max=100 current=0 fail,max=100 current=0,noaccess");
    const std::string said = Show(5);
    EXPECT_NE(said.find("pellarin-follow: monitor on bus 3 (PEL Standin 0): its brightness cannot be set"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("pellarin-follow: monitor on bus 5 (PEL Standin 2): cannot be opened: no permission to use "
                        "/dev/i2c-5"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_EQ(Writes("1"), std::vector<std::string>{"50"});

    EXPECT_EQ(Show(7), "") << "a failure that goes on is not said again";
    EXPECT_EQ(Writes("0"), (std::vector<std::string>{"50!", "70!"})) << "tried again at the next level, once";
    EXPECT_EQ(Writes("1"), (std::vector<std::string>{"50", "70"}));

    // Once it works again, a new failure is said again.
    Detect("max=100 current=0,max=100 current=0,noaccess");
    EXPECT_EQ(Show(8), "");
    EXPECT_EQ(Writes("0").back(), "80");
    Detect("max=100 current=0 fail,max=100 current=0,noaccess");
    EXPECT_NE(Show(9).find("bus 3"), std::string::npos);
    ExpectHandlesClosed();
}

// A monitor whose writes always fail, asked alternately for the value it
// shows already (read, not written) and for another: the run of failures is
// said once, whatever the levels.
TEST_F(Monitors, AFailingMonitorIsSaidOncePerRunWhateverTheLevels)
{
    Detect("max=100 current=50 fail");
    EXPECT_NE(Show(7).find("monitor on bus 3 (PEL Standin 0): its brightness cannot be set"), std::string::npos);
    for (const int32_t nLevel : {5, 7, 5, 3}) {
        SCOPED_TRACE(nLevel);
        EXPECT_EQ(Show(nLevel), "");
    }
    EXPECT_EQ(Writes("0"), (std::vector<std::string>{"70!", "70!", "30!"}));
    ExpectHandlesClosed();
}

TEST_F(Monitors, AMonitorPluggedInLaterGetsTheLevelAndOnlyIt)
{
    EXPECT_EQ(Detect("max=100 current=0"), "pellarin-follow: 1 monitor found: bus 3 (PEL Standin 0)\n");
    Show(6);
    EXPECT_EQ(Detect("max=100 current=0,max=200 current=0"),
              "pellarin-follow: 2 monitors found: bus 3 (PEL Standin 0) bus 4 (PEL Standin 1)\n");
    EXPECT_EQ(Writes("1"), std::vector<std::string>{"120"});
    EXPECT_EQ(Writes("0"), std::vector<std::string>{"60"}) << "a monitor still there is not written again";
    EXPECT_EQ(Detect("max=100 current=0,max=200 current=0"), "") << "the same monitors: nothing to say";

    EXPECT_EQ(Detect("max=100 current=0"), "pellarin-follow: 1 monitor found: bus 3 (PEL Standin 0)\n");
    Show(2);
    EXPECT_EQ(Writes("1"), std::vector<std::string>{"120"}) << "an unplugged monitor is left alone";
    ExpectHandlesClosed();
}

TEST_F(Monitors, NoMonitorSaysSoOnceThenNothing)
{
    EXPECT_EQ(Detect(""),
              "pellarin-follow: no monitor takes brightness over DDC/CI (it needs the i2c-dev module and access to "
              "/dev/i2c-*)\n");
    EXPECT_EQ(Show(5), "");
    EXPECT_EQ(Detect(""), "");
    EXPECT_EQ(monitors_.Found(), 0);
}

// Libraries that must not be loaded: each is said in one line, once, and
// the companion goes on without monitors. A stand-in cut short would end the
// process with SIGBUS were it mapped.
TEST_F(Monitors, ALibraryThatCannotBeLoadedIsSaidOnceThenNothing)
{
    const std::string standin = ReadFile(DDCUTIL_STANDIN);
    ASSERT_GT(standin.size(), 8192u);
    WriteFile(dir_ / "cut.so", standin.substr(0, ElfCutShort(standin)));
    WriteFile(dir_ / "text.so", "not a library\n");
    ASSERT_EQ(mkfifo((dir_ / "fifo.so").c_str(), 0600), 0);
    const struct {
        const char* pszFile;
        const char* pszWhy;
    } aCases[] = {
        {"missing.so", "not found"},
        {"cut.so", "cut short: shorter than its ELF headers say"},
        {"text.so", "not a shared object for this machine"},
        {"fifo.so", "not a regular file"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFile);
        const std::string path = dir_ / c.pszFile;
        ScopedEnv library("PELLARIN_DDCUTIL", path.c_str());
        const std::string said = Detect("max=100");
        EXPECT_EQ(said, "pellarin-follow: monitors are left alone: libddcutil cannot be loaded (tried " + path +
                            " (PELLARIN_DDCUTIL): " + c.pszWhy + "); install libddcutil to set external monitors\n");
        EXPECT_EQ(Show(5), "");
        EXPECT_EQ(Detect("max=100"), "");
        EXPECT_FALSE(FileExists(log_));
        EXPECT_TRUE(monitors_.Shutdown(WAIT_MS));
    }
}

TEST_F(Monitors, ShutdownWaitsForTheWriteInFlight)
{
    Detect("max=100 current=0 delay=500");
    monitors_.ShowLevel(3, 10);
    // Shut down while the first write is in flight (read, not yet written),
    // with another level waiting for its turn: that one is dropped.
    for (int i = 0; i < 3000 && Calls().back().what != "get"; ++i)
        usleep(10000);
    monitors_.ShowLevel(9, 10);
    EXPECT_TRUE(monitors_.Shutdown(WAIT_MS));
    EXPECT_EQ(Writes("0"), std::vector<std::string>{"30"});
    ExpectHandlesClosed();
}

// A write that hangs in the library: the shutdown gives up on it within its
// bound and says so; the monitors stay stopped until a later shutdown sees
// it end, and then start afresh.
TEST_F(Monitors, AHangingWriteDoesNotHoldUpTheShutdown)
{
    Detect("max=100 current=0 delay=3000");
    monitors_.ShowLevel(3, 10);
    for (int i = 0; i < 3000 && Calls().back().what != "get"; ++i)
        usleep(10000);
    ASSERT_EQ(Calls().back().what, "get");
    monitors_.ShowLevel(9, 10);  // returns although the worker is in the library

    testing::internal::CaptureStderr();
    EXPECT_FALSE(monitors_.Shutdown(100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pellarin-follow: a monitor did not answer in time; stopped without it\n");
    monitors_.ShowLevel(5, 10);
    monitors_.Detect();

    EXPECT_TRUE(monitors_.Shutdown(WAIT_MS));
    EXPECT_EQ(Writes("0"), std::vector<std::string>{"30"}) << "nothing was shown while stopped";
    const std::vector<Call> calls = Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.what == "list"; }), 1)
        << "nothing was detected while stopped";
    ExpectHandlesClosed();
    EXPECT_EQ(Detect("max=100 current=30"), "pellarin-follow: 1 monitor found: bus 3 (PEL Standin 0)\n");
}

TEST_F(Monitors, TheRegistrySwitchesThemOff)
{
    const struct {
        const char* pszValue;
        bool bWanted;
    } aCases[] = {
        {nullptr, true},
        {"\"Monitors\"=dword:00000001", true},
        {"\"Monitors\"=dword:00000000", false},
        {"\"Monitors\"=\"0\"", true},  // not a DWORD: as absent
    };
    for (const auto& c : aCases) {
        WriteFile(registry_, std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\"
                                         "BackLight]\n") +
                                 (c.pszValue != nullptr ? c.pszValue : "") + "\n\n");
        EXPECT_EQ(MonitorsWanted(), c.bWanted) << (c.pszValue != nullptr ? c.pszValue : "absent");
        DeviceReleaseKey();
    }
}

// With the real libddcutil (Debian's libddcutil4) and no monitor on this
// machine: one line, no error. (What the library itself prints goes to
// standard output.)
TEST_F(Monitors, RealLibraryFindsNoMonitor)
{
    unsetenv("PELLARIN_DDCUTIL");
    const std::string said = Detect("");
    if (said.find("cannot be loaded") != std::string::npos)
        GTEST_SKIP() << "libddcutil is not installed: " << said;
    EXPECT_EQ(said,
              "pellarin-follow: no monitor takes brightness over DDC/CI (it needs the i2c-dev module and access to "
              "/dev/i2c-*)\n");
    EXPECT_EQ(Show(5), "");
}

}  // namespace
