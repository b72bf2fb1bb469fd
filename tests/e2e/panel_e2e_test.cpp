// The real pellarin with the panel device beside it, over a fake backlight
// folder; and pellarin-follow flipping with a fake power supply.
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "tests/e2e/run_program.h"

namespace {

const char kPanel[] = "intel_backlight";

// The sandbox with one panel of 96000 raw steps showing the given value.
class PanelRun {
public:
    explicit PanelRun(long raw) : sandbox_(PANEL_DEVICE)
    {
        mkdir(Backlight().c_str(), 0755);
        mkdir(PanelFolder().c_str(), 0755);
        WriteFile(PanelFolder() + "/max_brightness", "96000\n");
        WriteFile(PanelFolder() + "/type", "raw\n");
        SetRaw(raw);
        mkdir(RuntimeFolder().c_str(), 0700);
    }

    std::string Backlight() const { return sandbox_.Dir() / "backlight"; }
    std::string PanelFolder() const { return Backlight() + "/" + kPanel; }
    // The runs' and the companion's XDG_RUNTIME_DIR, private to the test.
    std::string RuntimeFolder() const { return sandbox_.Dir() / "runtime"; }
    void SetRaw(long raw) const { WriteFile(PanelFolder() + "/brightness", std::to_string(raw) + "\n"); }
    long Raw() const { return std::stol(ReadFile(PanelFolder() + "/brightness")); }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env = sandbox_.Environment();
        env.push_back("PELLARIN_BACKLIGHT=" + Backlight());
        env.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder());
        return env;
    }
    ProgramRun Run(const std::vector<std::string>& args) const { return sandbox_.Run(args, Environment()); }

    Sandbox sandbox_;
};

std::string State(long battery, long power)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n";
    char line[64];
    if (battery >= 0) {
        snprintf(line, sizeof(line), "\"Brightness\"=dword:%08lx\n", battery);
        text += line;
    }
    if (power >= 0) {
        snprintf(line, sizeof(line), "\"ACBrightness\"=dword:%08lx\n", power);
        text += line;
    }
    return text + "\"LightDetectOn\"=dword:00000001\n\n";
}

// True when the registry text holds the DWORD.
bool Holds(const std::string& registry, const char* name, long level)
{
    char line[64];
    snprintf(line, sizeof(line), "\"%s\"=dword:%08lx\n", name, level);
    return registry.find(line) != std::string::npos;
}

struct PanelCase {
    std::vector<std::string> args;
    long rawBefore;
    long rawAfter;
    long levelStored;  // for the source in use
};

TEST(PanelEndToEnd, EachOptionShowsTheLevelOfTheSourceInUseAndStoresIt)
{
    const PanelCase cases[] = {
        {{"-max"}, 500, 96000, 10},
        {{"-t3"}, 500, 28800, 3},
        {{"-min"}, 96000, 9600, 1},
        {{"-mid"}, 500, 48000, 5},
        {{}, 70000, 96000, 10},  // set behind its back: shows level 7, which steps to the
                                 // maximum
        {{}, 20000, 48000, 5},   // shows level 2, the low step: on to the middle
        {{}, 96000, 9600, 1},
        {{"-t0"}, 500, 500, -1},  // rejected: nothing shown, nothing stored
    };
    for (const PanelCase& c : cases) {
        for (Power power : {Power::kBattery, Power::kMains}) {
            PanelRun run(c.rawBefore);
            run.sandbox_.SetPower(power);
            const bool mains = power == Power::kMains;
            run.sandbox_.SetRegistry(State(mains ? 4 : -1, mains ? -1 : 4));  // only the other source stored
            const ProgramRun result = run.Run(c.args);
            const std::string what = (c.args.empty() ? "(cycle)" : c.args[0]) + (mains ? " on mains" : " on battery");
            EXPECT_EQ(result.exitCode, 0) << what;
            EXPECT_EQ(result.err, "") << what;
            EXPECT_EQ(run.Raw(), c.rawAfter) << what;
            // The other source's level stays, the sensor is untouched, and
            // the level in use is stored after them.
            std::string expected = State(mains ? 4 : -1, mains ? -1 : 4);
            if (c.levelStored >= 0) {
                char line[64];
                snprintf(line, sizeof(line), "\"%s\"=dword:%08lx\n", mains ? "ACBrightness" : "Brightness",
                         c.levelStored);
                expected.insert(expected.size() - 1, line);
            }
            EXPECT_EQ(run.sandbox_.Registry(), expected) << what;
        }
    }
}

TEST(PanelEndToEnd, TheSensorToggleLeavesThePanelAlone)
{
    PanelRun run(500);
    run.sandbox_.SetRegistry(State(3, 3));
    ASSERT_EQ(run.Run({"-s"}).exitCode, 0);
    EXPECT_EQ(run.Raw(), 500);
    EXPECT_NE(run.sandbox_.Registry().find("\"LightDetectOn\"=dword:00000000"), std::string::npos);
}

std::string WithValues(const std::string& values)
{
    return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" + values + "\n";
}

struct FaultCase {
    const char* what;
    std::string registry;                        // the device's values
    std::function<void(const PanelRun&)> setUp;  // may be empty
    std::vector<std::string> args;
    long rawAfter;
    int exitCode;
    std::string said;  // the one line on standard error holds this
};

// Each fault: no level of 1 or more reaches the panel as raw 0, nothing but
// the panel's own file is written, and a level that could not be shown fails
// the run; one line each.
TEST(PanelEndToEnd, FaultsEndInOneLineAndNeverSwitchThePanelOff)
{
    const std::string longName(256, 'a');
    const FaultCase cases[] = {
        {"MaxBrightness 0", "\"MaxBrightness\"=dword:00000000\n", nullptr, {"-max"}, 96000, 0, "make no sense"},
        {"MaxBrightness ffffffff",
         "\"MaxBrightness\"=dword:ffffffff\n",
         nullptr,
         {"-min"},
         9600,
         0,
         "MaxBrightness 4294967295 make no sense"},
        {"MinBrightness 0", "\"MinBrightness\"=dword:00000000\n", nullptr, {"-min"}, 9600, 0, "make no sense"},
        {"minimum above the maximum",
         "\"MinBrightness\"=dword:00000005\n\"MaxBrightness\"=dword:00000003\n",
         nullptr,
         {"-max"},
         96000,
         0,
         "levels 1 to 10 are used"},
        {"no panel, no monitors",
         "\"Monitors\"=dword:00000000\n",
         [](const PanelRun& run) { EXPECT_EQ(system(("rm -rf '" + run.PanelFolder() + "'").c_str()), 0); },
         {"-max"},
         -1,
         1,
         "no backlight found in "},
        {"brightness a folder",
         "",
         [](const PanelRun& run) {
             unlink((run.PanelFolder() + "/brightness").c_str());
             mkdir((run.PanelFolder() + "/brightness").c_str(), 0755);
         },
         {"-max"},
         -1,
         1,
         "/brightness: Is a directory"},
        {"Panel not text",
         "\"Panel\"=dword:00000001\n",
         nullptr,
         {"-max"},
         500,
         1,
         "pellarin: the registry value Panel cannot name a backlight: it is not text"},
        {"Panel too long", "\"Panel\"=\"" + longName + "\"\n", nullptr, {"-max"}, 500, 1, "it is too long"},
        {"Panel not ASCII", "\"Panel\"=\"intel_backlight\xc3\xa9\"\n", nullptr, {"-max"}, 500, 1, "it is not ASCII"},
        {"Panel with an escape sequence",
         "\"Panel\"=\"x\x1b[2J\"\n",
         nullptr,
         {"-max"},
         500,
         1,
         "no backlight \"x\\x1b[2J\" in "},
    };
    for (const FaultCase& c : cases) {
        PanelRun run(500);
        run.sandbox_.SetRegistry(WithValues(c.registry));
        if (c.setUp)
            c.setUp(run);
        const ProgramRun result = run.Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.err;
        if (c.said.empty()) {
            EXPECT_EQ(result.err, "") << c.what;
        } else {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.what << ": " << result.err;
            EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << ": " << result.err;
        }
        if (c.rawAfter >= 0) {
            EXPECT_EQ(run.Raw(), c.rawAfter) << c.what;
        }
    }
}

// A desktop: no panel, and the companion drives the monitors from the
// stored level. Every option works silently on the stored level (the cycle
// starts from it, the maximum when none is stored).
TEST(PanelEndToEnd, WithoutAPanelTheLevelIsStoredForTheMonitors)
{
    struct DesktopCase {
        std::vector<std::string> args;
        long stored;  // before the run; -1: none
        long after;
    };
    const DesktopCase cases[] = {
        {{"-max"}, 3, 10}, {{"-t3"}, -1, 3}, {{"-min"}, 7, 1}, {{}, -1, 1}, {{}, 2, 5}, {{"-n4"}, 2, 4},
    };
    for (const DesktopCase& c : cases) {
        PanelRun run(500);
        ASSERT_EQ(system(("rm -rf '" + run.Backlight() + "'/*").c_str()), 0);
        run.sandbox_.SetRegistry(State(c.stored, -1));
        const ProgramRun result = run.Run(c.args);
        const std::string what = c.args.empty() ? "(cycle)" : c.args[0];
        EXPECT_EQ(result.exitCode, 0) << what;
        EXPECT_EQ(result.err, "") << what;
        EXPECT_TRUE(Holds(run.sandbox_.Registry(), "Brightness", c.after)) << what << "\n" << run.sandbox_.Registry();
    }
}

TEST(PanelEndToEnd, WithoutAPanelOrMonitorsTheRunSaysWhereItLookedAndFails)
{
    PanelRun run(500);
    const std::string backlight = run.Backlight();
    ASSERT_EQ(system(("rm -rf '" + backlight + "'/*").c_str()), 0);
    run.sandbox_.SetRegistry(WithValues("\"Monitors\"=dword:00000000\n"));
    const ProgramRun result = run.Run({"-max"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "pellarin: no backlight found in " + backlight + "\n");
    EXPECT_NE(run.sandbox_.Registry().find("\"Brightness\"=dword:0000000a"), std::string::npos)
        << "the level is still kept for its source";
}

TEST(PanelEndToEnd, ABrightnessLinkIsNotFollowed)
{
    PanelRun run(500);
    const std::string other = run.sandbox_.Dir() / "other";
    WriteFile(other, "precious\n");
    const std::string brightness = run.PanelFolder() + "/brightness";
    ASSERT_EQ(unlink(brightness.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), brightness.c_str()), 0);
    // The panel's folder itself may be a link, as under /sys/class/backlight.
    const std::string devices = run.sandbox_.Dir() / "devices";
    ASSERT_EQ(rename(run.Backlight().c_str(), devices.c_str()), 0);
    ASSERT_EQ(symlink(devices.c_str(), run.Backlight().c_str()), 0);

    const ProgramRun result = run.Run({"-max"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "pellarin: backlight intel_backlight: level 10 (raw 96000) not shown: writing " + brightness +
                              ": it is a symbolic link; not followed\n");
    EXPECT_EQ(ReadFile(other), "precious\n");
    struct stat st;
    EXPECT_TRUE(lstat(brightness.c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    // A regular file in its place works through the linked folder.
    ASSERT_EQ(unlink(brightness.c_str()), 0);
    run.SetRaw(500);
    EXPECT_EQ(run.Run({"-max"}).exitCode, 0);
    EXPECT_EQ(run.Raw(), 96000);
}

// How many times longer the waits below are when PELLARIN_E2E_WRAPPER runs
// the programs under a tool: under valgrind the follower takes seconds to
// start, and a wait that gives up early would read as its fault.
int WaitFactor()
{
    const char* pszWrapper = getenv("PELLARIN_E2E_WRAPPER");
    return pszWrapper != nullptr && pszWrapper[0] != 0 ? 6 : 1;
}

// Waits up to ten seconds (times WaitFactor) for the condition.
template <class Condition>
bool Eventually(Condition condition)
{
    for (int i = 0; i < 1000 * WaitFactor() && !condition(); ++i)
        usleep(10 * 1000);
    return condition();
}

// Waits up to ten seconds (times WaitFactor) for the file to hold the text.
bool EventuallyHolds(const std::string& path, const std::string& text)
{
    return Eventually([&] { return ReadFile(path).find(text) != std::string::npos; });
}

// Starts pellarin-follow over the run's panel and power folders, reading
// events from a new FIFO, with its standard error going to the log. The
// registries here switch the light sensor on, and the system bus is one that
// is not there: the plug is followed all the same. Its libddcutil is the
// recording stand-in, which finds the monitors that the file "monitors" in
// the sandbox describes (none when absent) and logs its calls to "ddc.log".
// PELLARIN_E2E_WRAPPER runs it under a tool, as it runs pellarin: under
// valgrind an error or a leak makes the exit status 99.
pid_t StartFollower(const PanelRun& run, const std::string& events, const std::string& log, bool makeFifo = true)
{
    if (makeFifo && mkfifo(events.c_str(), 0600) != 0)
        return -1;
    std::vector<std::string> env = run.Environment();
    env.push_back("PELLARIN_FOLLOW_EVENTS=" + events);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + std::string(run.sandbox_.Dir() / "no-bus"));
    env.push_back(std::string("PELLARIN_DDCUTIL=") + DDCUTIL_STANDIN);
    env.push_back("DDCUTIL_STANDIN_MONITORS=@" + run.sandbox_.Dir() / "monitors");
    env.push_back("DDCUTIL_STANDIN_LOG=" + run.sandbox_.Dir() / "ddc.log");
    std::vector<std::string> argv;
    if (const char* pszWrapper = getenv("PELLARIN_E2E_WRAPPER")) {
        std::istringstream words(pszWrapper);
        for (std::string word; words >> word;)
            argv.push_back(word);
    }
    argv.push_back(PELLARIN_FOLLOW);
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : env)
        cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(log.c_str(), "w", stderr);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// What the follower says at start when the light sensor is switched on and
// the system bus is not there (as StartFollower sets it).
const std::string kNoLightSensor =
    "pellarin-follow: no light sensor: the system bus cannot be reached: No such file or directory; following the "
    "plug only\n";

// The follower's log without its lines about the external monitors, which
// come from a thread of their own at their own time.
std::string WithoutMonitorLines(const std::string& log)
{
    std::istringstream in(log);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find("monitor") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// pellarin-follow started over the run (StartFollower), with its events
// FIFO and its log in the sandbox. It is killed when the test ends before it
// stopped it (a failed assertion), so that no follower outlives its test.
class Follower {
public:
    explicit Follower(const PanelRun& run, bool makeFifo = true)
        : events(run.sandbox_.Dir() / "events"),
          log(run.sandbox_.Dir() / "follow.log"),
          pid(StartFollower(run, events, log, makeFifo))
    {
    }
    ~Follower()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    std::string Log() const { return ReadFile(log); }
    // Waits up to ten seconds (times WaitFactor) for the log to hold the text.
    bool Says(const std::string& text) const { return EventuallyHolds(log, text); }
    void Send(const std::string& event) const { WriteFile(events, event); }

    // Ends it with the signal; answers as Wait does.
    int Stop(int signal = SIGTERM) const
    {
        kill(pid, signal);
        return Wait();
    }
    // Waits up to ten seconds (times WaitFactor) for it to end; answers its
    // exit status (128 + the signal's number when a signal ended it; 99 when
    // valgrind found an error or a leak), -1 when it did not end (it is then
    // killed).
    int Wait() const
    {
        int status = 0;
        bool ended = false;
        if (!Eventually([&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); })) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string events;
    const std::string log;
    const pid_t pid;
};

TEST(FollowEndToEnd, APlugChangeKeepsTheShownLevelAndShowsTheStoredOne)
{
    PanelRun run(48000);  // level 5, shown on mains
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, -1));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("watching")) << follower.Log();
    auto flip = [&](Power power) {
        run.sandbox_.SetPower(power);
        follower.Send("change\n");
    };

    flip(Power::kBattery);
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 19200; })) << "battery's stored level 2 is shown";
    EXPECT_TRUE(Eventually([&] { return Holds(run.sandbox_.Registry(), "ACBrightness", 5); }))
        << "mains keeps the level it showed\n"
        << run.sandbox_.Registry();
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "Brightness", 2));

    run.SetRaw(67200);  // another tool sets level 7 on battery
    flip(Power::kMains);
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 48000; }));
    EXPECT_TRUE(Eventually([&] { return Holds(run.sandbox_.Registry(), "Brightness", 7); })) << run.sandbox_.Registry();
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "ACBrightness", 5));

    follower.Send("a change that is no change\n");
    usleep(200 * 1000);
    EXPECT_EQ(run.Raw(), 48000);

    EXPECT_EQ(follower.Stop(), 0) << "SIGTERM ends it cleanly";
    EXPECT_EQ(WithoutMonitorLines(follower.Log()),
              "pellarin-follow: watching the power supply; on external power\n" + kNoLightSensor +
                  "pellarin-follow: on battery: level 5 kept for external power; level 2 shown\n"
                  "pellarin-follow: on external power: level 7 kept for battery; level 5 shown\n"
                  "pellarin-follow: stopped\n");
}

TEST(FollowEndToEnd, NoLevelStoredForTheNewSourceLeavesThePanelAlone)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("watching"));
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(follower.Says("left as it is")) << follower.Log();
    EXPECT_EQ(run.Raw(), 48000);
    EXPECT_EQ(follower.Stop(), 0);
}

// The monitors get the new source's level on a plug change, and a display
// plugged in later gets it when the display change comes.
TEST(FollowEndToEnd, MonitorsGetTheLevelOnPlugAndDisplayChanges)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, -1));
    const std::string monitors = run.sandbox_.Dir() / "monitors";
    const std::string calls = run.sandbox_.Dir() / "ddc.log";
    WriteFile(monitors, "max=100 current=0");
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("1 monitor found")) << follower.Log();

    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(EventuallyHolds(calls, " set 0 20\n")) << "battery's level 2 of 10 on a scale of 100\n"
                                                       << ReadFile(calls);
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 19200; })) << "and on the panel, after its fade";

    WriteFile(monitors, "max=100 current=0,max=300 current=0");
    follower.Send("drm\n");
    EXPECT_TRUE(EventuallyHolds(calls, " set 1 60\n")) << ReadFile(calls);
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(ReadFile(calls).find(" set 0 20\n"), ReadFile(calls).rfind(" set 0 20\n"))
        << "a display change writes no monitor that has its level";
    EXPECT_NE(follower.Log().find("pellarin-follow: 2 monitors found: bus 3 (PEL Standin 0) bus 4 (PEL Standin 1)\n"),
              std::string::npos)
        << follower.Log();
}

TEST(FollowEndToEnd, AKeyPressReachesTheMonitorsRightAfterThePanel)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const std::string calls = run.sandbox_.Dir() / "ddc.log";
    WriteFile(run.sandbox_.Dir() / "monitors", "max=100 current=50,max=255 current=128");
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("2 monitors found")) << follower.Log();

    const ProgramRun press = run.Run({"-max"});
    EXPECT_EQ(press.exitCode, 0) << press.err;
    EXPECT_EQ(run.Raw(), 96000) << "the panel at once, by the run itself";
    EXPECT_TRUE(Eventually([&] {
        const std::string text = ReadFile(calls);
        return text.find(" set 0 100\n") != std::string::npos && text.find(" set 1 255\n") != std::string::npos;
    })) << "each monitor on its own scale\n"
        << ReadFile(calls);
    EXPECT_EQ(follower.Stop(), 0);
}

// A desktop: no panel, one monitor; a press reaches it through the
// companion, and so does a plug change.
TEST(FollowEndToEnd, OnADesktopThePressesReachTheMonitor)
{
    PanelRun run(48000);
    ASSERT_EQ(system(("rm -rf '" + run.Backlight() + "'/*").c_str()), 0);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const std::string calls = run.sandbox_.Dir() / "ddc.log";
    WriteFile(run.sandbox_.Dir() / "monitors", "max=100 current=50");
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("1 monitor found")) << follower.Log();

    for (const char* option : {"-max", "-t3"}) {
        const ProgramRun press = run.Run({option});
        EXPECT_EQ(press.exitCode, 0) << option << ": " << press.err;
        EXPECT_EQ(press.err, "") << option;
    }
    EXPECT_TRUE(EventuallyHolds(calls, " set 0 30\n")) << "the last press's level, 3 of 10\n" << ReadFile(calls);
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(EventuallyHolds(calls, " set 0 20\n")) << "battery's level 2\n" << ReadFile(calls);
    EXPECT_EQ(follower.Stop(), 0);
}

TEST(FollowEndToEnd, MonitorsSwitchedOffAreLeftAlone)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    std::string registry = State(2, -1);
    registry.insert(registry.size() - 1, "\"Monitors\"=dword:00000000\n");
    run.sandbox_.SetRegistry(registry);
    WriteFile(run.sandbox_.Dir() / "monitors", "max=100 current=0");
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("watching"));
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("drm\nchange\n");
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 19200; }));
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_FALSE(FileExists(run.sandbox_.Dir() / "ddc.log")) << ReadFile(run.sandbox_.Dir() / "ddc.log");
    EXPECT_EQ(follower.Log().find("monitor"), std::string::npos) << follower.Log();
}

TEST(FollowEndToEnd, EveryLevelKeptOrShownIsWithinTheLimits)
{
    PanelRun run(3000);  // a dim panel: level 1, not 0
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(0xffffffffL, -1));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("watching"));
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(follower.Says("shown")) << follower.Log();
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 9600; })) << "a stored ffffffff is shown as level 1";
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "ACBrightness", 1)) << run.sandbox_.Registry();
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(WithoutMonitorLines(follower.Log()),
              "pellarin-follow: watching the power supply; on external power\n" + kNoLightSensor +
                  "pellarin-follow: on battery: level 1 kept for external power; level 1 shown\n"
                  "pellarin-follow: stopped\n");
}

// The registry locked by another process during a change: the change says so
// in one line and writes nothing, and the stored levels survive the next
// change, which works.
TEST(FollowEndToEnd, ARegistryThatCannotBeReadIsNotTakenForAbsentAndNothingIsWritten)
{
    PanelRun run(48000);  // level 5, shown on mains
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const std::string registryBefore = run.sandbox_.Registry();
    const Follower follower(run);
    // Its start is done (the registry read) once it has said what monitors
    // it found.
    ASSERT_TRUE(follower.Says("monitor")) << follower.Log();

    const int lock = open((run.sandbox_.RegistryPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(follower.Says("could not be read")) << follower.Log();
    close(lock);
    EXPECT_EQ(run.Raw(), 48000);
    EXPECT_EQ(run.sandbox_.Registry(), registryBefore);

    // Back on mains: battery's stored 2 is not overwritten with the 5 that
    // the panel still shows from mains.
    run.sandbox_.SetPower(Power::kMains);
    follower.Send("change\n");
    EXPECT_TRUE(follower.Says("follow: on external power")) << follower.Log();
    EXPECT_EQ(run.sandbox_.Registry(), registryBefore);
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(Eventually([&] { return run.Raw() == 19200; })) << "battery's level 2 is shown\n" << follower.Log();
    EXPECT_EQ(follower.Stop(), 0);

    const std::string text = WithoutMonitorLines(follower.Log());
    const std::vector<std::string> expected = {
        "pellarin-follow: watching the power supply; on external power\n",
        kNoLightSensor,
        "pellarin-follow: registry " + run.sandbox_.RegistryPath() + ": ",  // the store's own reason, its name
        "pellarin-follow: on battery: the registry could not be read; nothing kept, the panel is left as it is\n",
        "pellarin-follow: on external power: nothing kept for battery (its level was not shown); level 5 shown\n",
        "pellarin-follow: on battery: level 5 kept for external power; level 2 shown\n",
        "pellarin-follow: stopped\n",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in\n" << text;
        if (found != std::string::npos)
            at = found + line.size();
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(expected.size())) << text;
}

TEST(FollowEndToEnd, EachStopSignalEndsItCleanly)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        PanelRun run(48000);
        const Follower follower(run);
        ASSERT_TRUE(follower.Says("watching"));
        EXPECT_EQ(follower.Stop(signal), 0) << strsignal(signal);
        EXPECT_NE(follower.Log().find("pellarin-follow: stopped\n"), std::string::npos) << strsignal(signal);
    }
}

TEST(FollowEndToEnd, TheEventSeamAcceptsOnlyAFifo)
{
    PanelRun run(48000);
    WriteFile(run.sandbox_.Dir() / "events", "change\n");
    const Follower follower(run, false);
    EXPECT_EQ(follower.Wait(), 1) << "a regular file must not spin";
    EXPECT_EQ(follower.Log(), "pellarin-follow: PELLARIN_FOLLOW_EVENTS: " + follower.events + " is not a FIFO\n");
}

// A socket bound where the companion listens, standing in for it: it
// receives what runs announce.
class CompanionSocket {
public:
    explicit CompanionSocket(const PanelRun& run) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        mkdir((run.RuntimeFolder() + "/pellarin").c_str(), 0700);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s/pellarin/follow.socket", run.RuntimeFolder().c_str());
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CompanionSocket() { close(fd_); }
    bool Bound() const { return bound_; }
    // Every datagram queued, one after the other.
    std::string Received() const
    {
        std::string all;
        char text[256];
        for (ssize_t n; (n = recv(fd_, text, sizeof(text), MSG_DONTWAIT)) >= 0;)
            all.append(text, static_cast<size_t>(n));
        return all;
    }

private:
    int fd_;
    bool bound_;
};

TEST(PanelEndToEnd, ARunAnnouncesTheLevelItShowedToTheCompanion)
{
    struct AnnounceCase {
        std::vector<std::string> args;
        Power power;
        bool panel;
        std::string registry;
        std::string announced;
    };
    const AnnounceCase cases[] = {
        {{"-t3"}, Power::kMains, true, State(-1, -1), "pellarin 1 external 3\n"},
        {{"-max"}, Power::kBattery, true, State(-1, -1), "pellarin 1 battery 10\n"},
        {{}, Power::kBattery, true, State(-1, -1), "pellarin 1 battery 10\n"},  // level 5 cycles to 10
        // A press that stores nothing new is announced all the same.
        {{"-t4"}, Power::kMains, true, State(-1, 4), "pellarin 1 external 4\n"},
        {{"-t3"}, Power::kBattery, false, State(-1, -1), "pellarin 1 battery 3\n"},  // a desktop: for the monitors
        {{"-t0"}, Power::kBattery, true, State(-1, -1), ""},                         // rejected: nothing shown
        {{"-t3"},
         Power::kBattery,
         false,
         WithValues("\"Monitors\"=dword:00000000\n"),
         ""},  // no panel and no monitors: failed
    };
    for (const AnnounceCase& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetPower(c.power);
        run.sandbox_.SetRegistry(c.registry);
        if (!c.panel) {
            ASSERT_EQ(system(("rm -rf '" + run.Backlight() + "'/*").c_str()), 0);
        }
        const CompanionSocket companion(run);
        ASSERT_TRUE(companion.Bound());
        const ProgramRun result = run.Run(c.args);
        const std::string what = c.args.empty() ? "(cycle)" : c.args[0];
        EXPECT_EQ(companion.Received(), c.announced) << what << "\n" << result.err;
    }
}

TEST(PanelEndToEnd, ARunWithoutACompanionIsNotHeldUp)
{
    PanelRun run(48000);
    // The folder without a socket, then a socket whose queue is full: the
    // run shows its level and says nothing about the companion either way.
    mkdir((run.RuntimeFolder() + "/pellarin").c_str(), 0700);
    ProgramRun result = run.Run({"-t3"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const CompanionSocket companion(run);
    ASSERT_TRUE(companion.Bound());
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s/pellarin/follow.socket", run.RuntimeFolder().c_str());
    ASSERT_EQ(connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    int queued = 0;
    while (queued < 100000 && send(sender, "x", 1, MSG_DONTWAIT) == 1)
        ++queued;
    close(sender);
    ASSERT_LT(queued, 100000) << "the queue never filled";
    result = run.Run({"-t2"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(run.Raw(), 19200);
}

TEST(FollowEndToEnd, ASecondCompanionEndsAtOnceSayingSo)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    const Follower first(run);
    ASSERT_TRUE(first.Says("watching")) << first.Log();
    const std::string secondLog = run.sandbox_.Dir() / "second.log";
    const pid_t second = StartFollower(run, run.sandbox_.Dir() / "second-events", secondLog);
    // Killed should it go on running (the test failed), so that it does not
    // outlive the test.
    struct Reaper {
        pid_t pid;
        bool ended;
        ~Reaper()
        {
            if (!ended && pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{second, false};
    int status = 0;
    ASSERT_TRUE(
        Eventually([&] { return reaper.ended || (reaper.ended = waitpid(second, &status, WNOHANG) == second); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(ReadFile(secondLog),
              "pellarin-follow: another pellarin-follow is running for this user; this one ends\n");
    EXPECT_TRUE(FileExists(run.RuntimeFolder() + "/pellarin/follow.socket")) << "the first one's socket stays";
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_FALSE(FileExists(run.RuntimeFolder() + "/pellarin/follow.socket")) << "removed by the one that bound it";
}

}  // namespace
