// The real pellarin with the panel device beside it, over a fake backlight
// folder, and what each run tells the companion.
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "tests/support/panel_run.h"

namespace {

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
        // No companion runs: the level is stored, and the run says that
        // nothing shows it (the companion's own tests see it silent).
        EXPECT_EQ(result.exitCode, 1) << what;
        EXPECT_EQ(result.err, "pellarin: level " + std::to_string(c.after) +
                                  " is stored, but nothing shows it: no "
                                  "backlight in " +
                                  run.Backlight() + ", and pellarin-follow, which sets the monitors, is not running\n")
            << what;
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
        long raw = 48000;  // what the panel shows before
    };
    const AnnounceCase cases[] = {
        {{"-t3"}, Power::kMains, true, State(-1, -1), "pellarin 1 external 3\n"},
        {{"-max"}, Power::kBattery, true, State(-1, -1), "pellarin 1 battery 10\n"},
        {{}, Power::kBattery, true, State(-1, -1), "pellarin 1 battery 10\n"},  // level 5 cycles to 10
        // A press that stores nothing new is announced all the same.
        {{"-t4"}, Power::kMains, true, State(-1, 4), "pellarin 1 external 4\n"},
        {{"-t3"}, Power::kBattery, false, State(-1, -1), "pellarin 1 battery 3\n"},  // a desktop: for the monitors
        {{"-t0"}, Power::kBattery, true, State(-1, -1), ""},                         // rejected: nothing shown
        // A step at a limit shows the same level again, so that the
        // companion shows its bubble at the ends too.
        {{"--up"}, Power::kBattery, true, State(-1, -1), "pellarin 1 battery 10\n", 96000},
        {{"--down"}, Power::kMains, true, State(-1, -1), "pellarin 1 external 1\n", 9600},
        {{"--down"}, Power::kBattery, false, State(1, -1), "pellarin 1 battery 1\n"},
        {{"-t3"},
         Power::kBattery,
         false,
         WithValues("\"Monitors\"=dword:00000000\n"),
         ""},  // no panel and no monitors: failed
    };
    for (const AnnounceCase& c : cases) {
        PanelRun run(c.raw);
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

}  // namespace
