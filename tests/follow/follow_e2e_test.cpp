// The whole pellarin-follow over fake panels, power supplies and monitors,
// with the real pellarin as the person's hotkey: the wiring of what the
// rules' tables (rules_test.cpp) decide.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "tests/follow/follower_fixture.h"

namespace {

// pellarin-follow run with the arguments over the run's sandbox, its output
// caught; it must end by itself.
ProgramRun RunFollow(const PanelRun& run, const std::vector<std::string>& args)
{
    const std::vector<std::string> argv = WrappedCommand(PELLARIN_FOLLOW, args);
    const std::vector<std::string> env = run.Environment();
    std::vector<char*> cargv = ExecList(argv), cenv = ExecList(env);
    const std::string out = run.sandbox_.Dir() / "follow-run.stdout", err = run.sandbox_.Dir() / "follow-run.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    if (!Eventually([&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return ProgramRun{-1, ReadFile(out), ReadFile(err)};
    }
    return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out), ReadFile(err)};
}

// The command line is answered without starting a companion, even while
// one runs; anything else is refused in two lines.
TEST(FollowEndToEnd, TheCommandLineIsAnsweredWithoutStartingACompanion)
{
    PanelRun run(48000);
    const Follower first(run);
    ASSERT_TRUE(first.Says("watching")) << first.Log();
    const std::string tryHelp = "Try 'pellarin-follow --help'.\n";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string outStart;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "Usage: pellarin-follow [--help | --version]\n", ""},
        {{"--version"}, 0, "pellarin-follow " PELLARIN_VERSION "\n", ""},
        {{"--stauts"}, 2, "", "pellarin-follow: unknown option '--stauts'\n" + tryHelp},
        {{"-h"}, 2, "", "pellarin-follow: unknown option '-h'\n" + tryHelp},
        {{"--help", "now"}, 2, "", "pellarin-follow: unknown option 'now'\n" + tryHelp},
    };
    for (const auto& c : cases) {
        const ProgramRun answer = RunFollow(run, c.args);
        EXPECT_EQ(answer.exitCode, c.exitCode) << c.args[0] << ": " << answer.err;
        EXPECT_EQ(answer.out.rfind(c.outStart, 0), 0u) << c.args[0] << ": " << answer.out;
        if (c.exitCode != 0) {
            EXPECT_EQ(answer.out, "") << c.args[0];
        }
        EXPECT_EQ(answer.err, c.err) << c.args[0];
    }
    EXPECT_EQ(first.Stop(), 0);
}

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
              "pellarin-follow: watching the power supply; on external power\n" + kNoBuses +
                  "pellarin-follow: on battery: level 5 kept for external power; level 2 shown\n"
                  "pellarin-follow: on external power: level 7 kept for battery; level 5 shown\n"
                  "pellarin-follow: stopped\n");
}

// The panel's level is read against the limits in force: with
// MaxBrightness 20, raw 609 of 937 is level 13, never 6 (of the default 10).
TEST(FollowEndToEnd, APlugChangeReadsThePanelAgainstTheStoredMaximum)
{
    PanelRun run(609);
    WriteFile(run.PanelFolder() + "/max_brightness", "937\n");
    run.sandbox_.SetPower(Power::kMains);
    std::string registry = State(-1, 13);
    registry.insert(registry.size() - 1, "\"MaxBrightness\"=dword:00000014\n");
    run.sandbox_.SetRegistry(registry);
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("monitor")) << follower.Log();  // its start is done
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(follower.Says("on battery: level 13 kept for external power")) << follower.Log();
    EXPECT_TRUE(Eventually([&] { return Holds(run.sandbox_.Registry(), "ACBrightness", 13); }))
        << run.sandbox_.Registry();
    EXPECT_EQ(run.Raw(), 609);
    EXPECT_EQ(follower.Stop(), 0);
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

// A desktop whose companion found no monitor: the level is stored, and the
// run says that nothing shows it.
TEST(FollowEndToEnd, OnADesktopWithoutAMonitorAPressSaysNothingShowsIt)
{
    PanelRun run(48000);
    ASSERT_EQ(system(("rm -rf '" + run.Backlight() + "'/*").c_str()), 0);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("no monitor")) << follower.Log();
    EXPECT_TRUE(EventuallyHolds(run.RuntimeFolder() + "/pellarin/status", "monitors 0\n"));
    const ProgramRun press = run.Run({"-t3"});
    EXPECT_EQ(press.exitCode, 1);
    EXPECT_EQ(press.err, "pellarin: level 3 is stored, but nothing shows it: no backlight in " + run.Backlight() +
                             ", and pellarin-follow has found no monitor that takes brightness over DDC/CI\n");
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "ACBrightness", 3));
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
              "pellarin-follow: watching the power supply; on external power\n" + kNoBuses +
                  "pellarin-follow: on battery: level 1 kept for external power; level 1 shown\n"
                  "pellarin-follow: stopped\n");
}

// The registry locked by another process during a change: the change goes
// on from what was read before (the companion never waits out a lock), and
// the level it keeps waits, unsaid, until the lock is let go; then it is
// written, unless the lock's holder stored another value there, which
// stays. The next change works.
TEST(FollowEndToEnd, ALockHeldElsewhereHoldsUpNoChangeAndTheLevelIsKeptWhenItIsLetGo)
{
    const struct {
        const char* what;
        bool holderWrites;  // the lock's holder stores ACBrightness 3
        long kept;
        std::string said;
    } cases[] = {
        {"the lock let go", false, 7, ""},
        {"another value stored under the lock", true, 3,
         "pellarin-follow: level 7 was not kept as ACBrightness: another writer stored 3 there meanwhile\n"},
    };
    for (const auto& c : cases) {
        PanelRun run(67200);  // level 7, shown on mains
        run.sandbox_.SetPower(Power::kMains);
        run.sandbox_.SetRegistry(State(2, 5));
        const std::string registryBefore = run.sandbox_.Registry();
        const Follower follower(run);
        // Its start is done (the registry read) once it has said what
        // monitors it found.
        ASSERT_TRUE(follower.Says("monitor")) << follower.Log();

        const int lock = open((run.sandbox_.RegistryPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        run.sandbox_.SetPower(Power::kBattery);
        follower.Send("change\n");
        EXPECT_TRUE(Eventually([&] { return run.Raw() == 19200; })) << "battery's level 2 is shown\n" << follower.Log();
        EXPECT_TRUE(follower.Says("on battery: level 7 kept for external power; level 2 shown\n")) << follower.Log();
        EXPECT_EQ(run.sandbox_.Registry(), registryBefore) << c.what << ": nothing written without the lock";
        if (c.holderWrites) {
            std::string text = registryBefore;
            const std::string stored = "\"ACBrightness\"=dword:0000000";
            text[text.find(stored) + stored.size()] = '3';
            run.sandbox_.SetRegistry(text);
        }
        close(lock);
        EXPECT_TRUE(Eventually([&] { return Holds(run.sandbox_.Registry(), "ACBrightness", c.kept); }))
            << c.what << "\n"
            << run.sandbox_.Registry();
        if (!c.said.empty()) {
            EXPECT_TRUE(follower.Says(c.said)) << follower.Log();
        }

        run.SetRaw(86400);  // another tool sets level 9 on battery
        run.sandbox_.SetPower(Power::kMains);
        follower.Send("change\n");
        EXPECT_TRUE(Eventually([&] { return Holds(run.sandbox_.Registry(), "Brightness", 9); }))
            << c.what << "\n"
            << run.sandbox_.Registry();
        EXPECT_EQ(follower.Stop(), 0);
        EXPECT_TRUE(Holds(run.sandbox_.Registry(), "ACBrightness", c.kept)) << c.what;

        // Nothing said while the level waited; the mains level shown at the
        // end is the one read last, which the holder's write may not have
        // reached yet.
        const std::string expected = "pellarin-follow: watching the power supply; on external power\n" + kNoBuses +
                                     "pellarin-follow: on battery: level 7 kept for external power; level 2 shown\n" +
                                     c.said + "pellarin-follow: on external power: level 9 kept for battery; level ";
        const std::string text = WithoutMonitorLines(follower.Log());
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.what;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(expected.begin(), expected.end(), '\n') + 2)
            << c.what << ": the change's line and the end's, no more\n"
            << text;
    }
}

// A press during one of the companion's fades wins: the fade yields to it
// at once, and the panel is left on the press's level, not the fade's.
TEST(FollowEndToEnd, AFadeYieldsToAPress)
{
    PanelRun run(48000);  // level 5, shown on mains
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("watching")) << follower.Log();
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    ASSERT_TRUE(Eventually([&] { return run.Raw() != 48000; })) << "the fade to battery's level 2 has begun";
    const ProgramRun press = run.Run({"-max"});
    EXPECT_EQ(press.exitCode, 0) << press.err;
    usleep(800 * 1000 * WaitFactor());  // longer than the rest of the fade
    EXPECT_EQ(run.Raw(), 96000) << follower.Log();
    EXPECT_EQ(follower.Stop(), 0);
}

// The plug was pulled while the companion was stopped, and a press on
// battery came before the companion heard of the plug: what external power
// keeps is what was shown on external power, never the press's level, and
// the press stays on the panel.
TEST(FollowEndToEnd, ALatePlugEventKeepsWhatWasShownOnTheOldSource)
{
    PanelRun run(76800);  // level 8, shown on mains
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 8));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("monitor")) << follower.Log();
    ASSERT_EQ(kill(follower.pid, SIGSTOP), 0);
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    const ProgramRun press = run.Run({"-t5"});
    EXPECT_EQ(press.exitCode, 0) << press.err;
    ASSERT_EQ(kill(follower.pid, SIGCONT), 0);
    EXPECT_TRUE(follower.Says("on battery")) << follower.Log();
    usleep(500 * 1000 * WaitFactor());
    EXPECT_EQ(run.Raw(), 48000) << follower.Log();
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "ACBrightness", 8)) << run.sandbox_.Registry() << follower.Log();
    EXPECT_TRUE(Holds(run.sandbox_.Registry(), "Brightness", 5)) << run.sandbox_.Registry();
    EXPECT_EQ(follower.Stop(), 0);
}

// A level that could not be shown says why.
TEST(FollowEndToEnd, ALevelThatCouldNotBeShownSaysWhy)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("monitor")) << follower.Log();  // its start is done
    const std::string brightness = run.PanelFolder() + "/brightness";
    ASSERT_EQ(unlink(brightness.c_str()), 0);
    ASSERT_EQ(mkdir(brightness.c_str(), 0755), 0);
    run.sandbox_.SetPower(Power::kBattery);
    follower.Send("change\n");
    EXPECT_TRUE(
        follower.Says("pellarin-follow: on battery: level 5 kept for external power; level 2 could not be "
                      "shown: writing its brightness: "))
        << follower.Log();
    EXPECT_EQ(follower.Stop(), 0);
}

// What only the companion knows is in its status file, which pellarin
// --status reads; it is gone when the companion ends.
// The learned points in the registry: band levels alone are carried over
// and stored once as points, the band values left in place; stored points
// are used as they are; a value that is no points is said and left alone.
TEST(FollowEndToEnd, TheLearnedPointsAreStoredAsTextBesideTheBandLevels)
{
    const std::string bands = "\"ACLight0\"=dword:00000002\n\"Light3\"=dword:00000007\n";
    const struct {
        const char* what;
        std::string stored;                // besides the bands' values
        std::vector<std::string> written;  // lines then found; none: the file as it was
        const char* said;
    } cases[] = {
        {"only the band levels",
         "",
         {"\"ACLightCurve\"=\"3.16:2\"\n", "\"LightCurve\"=\"447:7\"\n"},
         "the levels of the bands on battery are kept as points in LightCurve"},
        {"points stored", "\"ACLightCurve\"=\"3:2 120:5\"\n\"LightCurve\"=\"\"\n", {}, "watching"},
        {"no points",
         "\"ACLightCurve\"=\"bright\"\n\"LightCurve\"=dword:00000003\n",
         {},
         "ACLightCurve is left as it is and not used (a point is not of the form lux:level); the levels of the bands "
         "are used"},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetPower(Power::kMains);
        std::string registry = State(2, 5);
        registry.insert(registry.size() - 1, bands + c.stored);
        run.sandbox_.SetRegistry(registry);
        const Follower follower(run);
        ASSERT_TRUE(follower.Says(c.said)) << c.what << ": " << follower.Log();
        EXPECT_EQ(follower.Stop(), 0) << c.what;
        const std::string after = run.sandbox_.Registry();
        if (c.written.empty()) {
            EXPECT_EQ(after, registry) << c.what;
        }
        for (const std::string& line : c.written)
            EXPECT_NE(after.find(line), std::string::npos) << c.what << ": " << after;
        EXPECT_NE(after.find(bands.substr(0, bands.find('\n') + 1)), std::string::npos) << c.what << ": " << after;
        EXPECT_TRUE(Holds(after, "Light3", 7)) << c.what << ": " << after;
    }
}

// pellarin --forget while the companion runs: it reads the registry again
// and stores nothing back, neither points nor band levels.
TEST(FollowEndToEnd, WhatIsForgottenStaysForgotten)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    std::string registry = State(2, 5);
    registry.insert(registry.size() - 1, "\"ACLight0\"=dword:00000002\n\"Light3\"=dword:00000007\n");
    run.sandbox_.SetRegistry(registry);
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("are kept as points in LightCurve")) << follower.Log();
    ASSERT_TRUE(Eventually([&] { return run.sandbox_.Registry().find("\"LightCurve\"=") != std::string::npos; }))
        << run.sandbox_.Registry();
    const ProgramRun forget = run.Run({"--forget"});
    EXPECT_EQ(forget.exitCode, 0) << forget.err;
    EXPECT_EQ(forget.out,
              "external power: forgot ACLight0, ACLightCurve (the points 3.16:2); the default levels are followed\n"
              "battery: forgot Light3, LightCurve (the points 447:7); the default levels are followed\n");
    const ProgramRun status = run.Run({"--status"});  // a moment for the companion to read the file
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(run.sandbox_.Registry(), State(2, 5)) << follower.Log();
}

TEST(FollowEndToEnd, TheStatusFileSaysWhatOnlyTheCompanionKnows)
{
    PanelRun run(48000);
    run.sandbox_.SetPower(Power::kMains);
    run.sandbox_.SetRegistry(State(2, 5));
    WriteFile(run.sandbox_.Dir() / "monitors", "max=100 current=0");
    const std::string status = run.RuntimeFolder() + "/pellarin/status";
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("1 monitor found")) << follower.Log();
    EXPECT_TRUE(EventuallyHolds(status, "monitors 1\n")) << ReadFile(status);
    const std::string text = ReadFile(status);
    EXPECT_EQ(text.rfind("pellarin-follow 1\npid " + std::to_string(follower.pid) + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("sensor none\n"), std::string::npos) << "switched on, no bus: " << text;
    EXPECT_NE(text.find("monitor 0 0 bus 3 (PEL Standin 0)\n"), std::string::npos) << text;

    const ProgramRun press = run.Run({"-t7"});
    EXPECT_EQ(press.exitCode, 0) << press.err;
    EXPECT_TRUE(EventuallyHolds(status, "monitor 7 10 bus 3 (PEL Standin 0)\n")) << ReadFile(status);
    const ProgramRun asked = run.Run({"--status"});
    EXPECT_EQ(asked.exitCode, 0) << asked.err;
    EXPECT_NE(asked.out.find("PEL Standin 0"), std::string::npos) << asked.out;

    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_FALSE(FileExists(status));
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
    EXPECT_EQ(ReadFile(secondLog), "pellarin-follow: another pellarin-follow is running for this user (process " +
                                       std::to_string(first.pid) + "); this one ends\n");
    EXPECT_TRUE(FileExists(run.RuntimeFolder() + "/pellarin/follow.socket")) << "the first one's socket stays";
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_FALSE(FileExists(run.RuntimeFolder() + "/pellarin/follow.socket")) << "removed by the one that bound it";
}

// One companion per user even when the runtime folder is refused: two
// following the light would take each other's fade steps for presses.
// pellarin --status sees the one that runs.
TEST(FollowEndToEnd, OneCompanionEvenWhenTheRuntimeFolderIsRefused)
{
    PanelRun run(48000);
    const std::string folder = run.RuntimeFolder() + "/pellarin";
    ASSERT_EQ(mkdir((folder + ".real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((folder + ".real").c_str(), folder.c_str()), 0);
    const Follower first(run);
    ASSERT_TRUE(first.Says("watching")) << first.Log();
    EXPECT_NE(first.Log().find("is a symbolic link"), std::string::npos) << first.Log();
    const ProgramRun asked = run.Run({"--status"});
    EXPECT_NE(asked.out.find("pellarin-follow is running"), std::string::npos) << asked.out;

    const std::string secondLog = run.sandbox_.Dir() / "second.log";
    const Follower* pFirst = &first;
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{StartFollower(run, run.sandbox_.Dir() / "second-events", secondLog)};
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(Eventually([&] { return ended || (ended = waitpid(reaper.pid, &status, WNOHANG) == reaper.pid); }));
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(ReadFile(secondLog).find("another pellarin-follow is running for this user (process " +
                                       std::to_string(pFirst->pid) + "); this one ends\n"),
              std::string::npos)
        << ReadFile(secondLog);
    EXPECT_EQ(first.Stop(), 0);
}

// A companion removes only the status file it wrote: after its folder was
// removed and made again, the status there is another's and stays.
TEST(FollowEndToEnd, AnEndRemovesOnlyTheStatusFileItWrote)
{
    PanelRun run(48000);
    const std::string folder = run.RuntimeFolder() + "/pellarin";
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("monitor")) << follower.Log();
    ASSERT_TRUE(EventuallyHolds(folder + "/status", "pid " + std::to_string(follower.pid) + "\n"));
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string other = "pellarin-follow 1\npid 1\nsensor off\nmonitors 0\n";
    WriteFile(folder + "/status", other);
    const ProgramRun press = run.Run({"-t3"});  // the companion has news to publish
    EXPECT_EQ(press.exitCode, 0) << press.err;
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(ReadFile(folder + "/status"), other) << "neither written over nor removed";
    EXPECT_FALSE(FileExists(folder + "/status.new"));
}

// What libddcutil prints on standard output arrives in the log, prefixed,
// never unprefixed among the companion's lines.
TEST(FollowEndToEnd, TheLibrarysOwnLinesArriveInTheLogPrefixed)
{
    PanelRun run(48000);
    WriteFile(run.sandbox_.Dir() / "monitors", "nodrm");
    const Follower follower(run);
    ASSERT_TRUE(follower.Says("no monitor")) << follower.Log();
    // Each of the library's lines whole and prefixed; the monitors' own
    // line, said from their thread, may come between them.
    for (const char* line : {"pellarin-follow: libddcutil: No /sys/class/drm: the video driver is not a DRM driver\n",
                             "pellarin-follow: libddcutil: Monitors are looked for on every I2C bus\n"})
        EXPECT_TRUE(follower.Says(line)) << line << follower.Log();
    EXPECT_EQ(follower.Stop(), 0);
}

}  // namespace
