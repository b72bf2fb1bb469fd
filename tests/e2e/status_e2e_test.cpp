// pellarin --status and --status --json: the real program with the real panel
// device over a fake backlight folder, a power folder and a companion's
// status file (with a socket bound where the companion listens, or none).
// The report says what is known and what is not, its JSON is valid whatever
// the names hold, and nothing changes: not the registry, not the panel.
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/companion_name.h"
#include "tests/e2e/panel_run.h"

namespace {

// Limits, stored levels, learned bands and the sensor, and another key:
// every byte must stay.
const std::string kRegistry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
    "\"Brightness\"=dword:00000003\n"
    "\"ACBrightness\"=dword:00000008\n"
    "\"MaxBrightness\"=dword:0000000a\n"
    "\"Scale\"=\"perceptual\"\n"
    "\"Light2\"=dword:00000007\n"
    "\"ACLight0\"=dword:00000002\n"
    "\"LightDetectOn\"=dword:00000001\n\n"
    "[HKEY_CURRENT_USER\\Other]\n"
    "\"Osd\"=dword:00000001\n";

// A monitor name that holds what JSON must escape: quotes, a backslash, a
// byte that is not UTF-8, and a letter that is.
const std::string kHostileMonitor = "bus 7 (\"A\\B\" \xff\xc3\xa9)";

const std::string kCompanionStatus =
    "pellarin-follow 1\npid 4321\nsensor claimed\nreading 450 lux\nband 3\n"
    "monitors 2\nmonitor 5 10 bus 4 (DEL U2415)\nmonitor 0 100 " +
    kHostileMonitor + "\nfuture words\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Parses the JSON text with Python's json module and answers the values of
// the expressions (over the object d) as JSON, one per line; "invalid" when
// the text does not parse as one object.
std::string JsonValues(const std::string& json, const std::string& expressions)
{
    TempDir dir;
    WriteFile(dir / "in.json", json);
    WriteFile(dir / "values.py",
              "import json, sys\n"
              "try:\n"
              "    d = json.load(sys.stdin)\n"
              "except ValueError:\n"
              "    print('invalid')\n"
              "    sys.exit()\n"
              "assert type(d) is dict\n"
              "for v in [" +
                  expressions +
                  "]:\n"
                  "    print(json.dumps(v, sort_keys=True))\n");
    const std::string command = "python3 " + dir / "values.py" + " < " + dir / "in.json";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t cb; (cb = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            out.append(buffer, cb);
        pclose(pipe);
    }
    return out;
}

// A companion's socket, bound for the life of the object, and its name held
// (platform/posix/companion_name.h): --status sees a companion running.
class CompanionSocket {
public:
    explicit CompanionSocket(const PanelRun& run)
    {
        mkdir((run.RuntimeFolder() + "/pellarin").c_str(), 0700);
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s/pellarin/follow.socket", run.RuntimeFolder().c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        name_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un name;
        const socklen_t length = CompanionNameAddressFor(run.RuntimeFolder().c_str(), &name);
        EXPECT_EQ(bind(name_, reinterpret_cast<const sockaddr*>(&name), length), 0);
        EXPECT_EQ(listen(name_, 16), 0);
    }
    ~CompanionSocket()
    {
        close(fd_);
        close(name_);
    }
    CompanionSocket(const CompanionSocket&) = delete;
    CompanionSocket& operator=(const CompanionSocket&) = delete;

private:
    int fd_ = -1;
    int name_ = -1;
};

std::string StatusPath(const PanelRun& run)
{
    mkdir((run.RuntimeFolder() + "/pellarin").c_str(), 0700);
    return run.RuntimeFolder() + "/pellarin/status";
}

// Runs --status and --status --json, and checks that neither changed the
// registry or the panel.
struct StatusRuns {
    ProgramRun text, json;
};
StatusRuns RunStatus(const PanelRun& run)
{
    const std::string registry = run.sandbox_.Registry();
    const std::string panel = ReadFile(run.PanelFolder() + "/brightness");
    StatusRuns runs{run.Run({"--status"}), run.Run({"--status", "--json"})};
    EXPECT_EQ(run.sandbox_.Registry(), registry) << "the registry is only read";
    EXPECT_EQ(ReadFile(run.PanelFolder() + "/brightness"), panel) << "the panel is only read";
    EXPECT_EQ(run.sandbox_.Trace().find("Set"), std::string::npos) << run.sandbox_.Trace();
    return runs;
}

TEST(Status, WithoutACompanionSaysWhatOnlyItKnowsIsNotKnown)
{
    PanelRun run(39119);  // level 7 of 10, perceptually
    run.sandbox_.SetRegistry(kRegistry);
    const StatusRuns runs = RunStatus(run);

    ASSERT_EQ(runs.text.exitCode, 0) << runs.text.err;
    EXPECT_EQ(runs.text.err, "");
    for (const char* line :
         {"panel       intel_backlight: raw maximum 96000, perceptual scale\n", "power       battery\n",
          "level       7 of 10 (shown now)\n", "stored      battery 3 of 10, external power 8 of 10\n",
          "limits      1 to 10\n", "light       followed (LightDetectOn 1)\n",
          "sensor      not known without pellarin-follow\n", "reading     not known without pellarin-follow\n",
          "            below 10 lux    3 default       2\n", "            50-200 lux      7               6 default\n",
          "monitors    not known without pellarin-follow\n", "companion   pellarin-follow is not running\n"})
        EXPECT_TRUE(Contains(runs.text.out, line)) << line << "in\n" << runs.text.out;

    ASSERT_EQ(runs.json.exitCode, 0) << runs.json.err;
    EXPECT_EQ(JsonValues(runs.json.out,
                         "d['panel'], d['power'], d['level'], d['stored'], d['min'], d['max'], "
                         "d['light_followed'], d['sensor'], d['reading'], d['band'], "
                         "d['bands']['battery'][2], d['bands']['external'][0], d['monitors'], "
                         "d['companion']"),
              "{\"max_raw\": 96000, \"name\": \"intel_backlight\", \"scale\": \"perceptual\"}\n"
              "\"battery\"\n7\n{\"battery\": 3, \"external\": 8}\n1\n10\ntrue\nnull\nnull\nnull\n"
              "{\"learned\": true, \"level\": 7}\n{\"learned\": true, \"level\": 2}\nnull\n"
              "{\"pid\": null, \"running\": false}\n");

    // On external power the level shown is that source's.
    run.sandbox_.SetPower(Power::kMains);
    const ProgramRun mains = run.Run({"--status", "--json"});
    EXPECT_EQ(JsonValues(mains.out, "d['power'], d['level']"), "\"external\"\n7\n");
}

TEST(Status, WithACompanionReportsItsSensorReadingBandsAndMonitors)
{
    PanelRun run(39119);
    run.sandbox_.SetRegistry(kRegistry);
    const CompanionSocket companion(run);
    WriteFile(StatusPath(run), kCompanionStatus);
    const StatusRuns runs = RunStatus(run);

    ASSERT_EQ(runs.text.exitCode, 0) << runs.text.err;
    for (const char* line :
         {"sensor      claimed\n", "reading     450 lux, band 3 (200-1000 lux)\n", "monitors    2 found\n",
          "            bus 4 (DEL U2415): 5 of 10\n", "            bus 7 (\"A\\B\" \xff\xc3\xa9): no level given yet\n",
          "companion   pellarin-follow is running (process 4321)\n"})
        EXPECT_TRUE(Contains(runs.text.out, line)) << line << "in\n" << runs.text.out;

    ASSERT_EQ(runs.json.exitCode, 0) << runs.json.err;
    EXPECT_EQ(JsonValues(runs.json.out,
                         "d['sensor'], d['reading'], d['band'], d['monitors_found'], d['monitors'], "
                         "d['companion']"),
              "\"claimed\"\n{\"unit\": \"lux\", \"value\": 450}\n3\n2\n"
              "[{\"level\": 5, \"max\": 10, \"name\": \"bus 4 (DEL U2415)\"}, "
              "{\"level\": null, \"max\": 100, \"name\": \"bus 7 (\\\"A\\\\B\\\" \\ufffd\\u00e9)\"}]\n"
              "{\"pid\": 4321, \"running\": true}\n");
}

TEST(Status, ACompanionsFileIsTakenOnlyWhileItRunsAndOnlyWhenItIsOne)
{
    // A file left by a companion that ended, and hostile files in its place
    // while one runs: none is taken, and none keeps the run waiting.
    const struct {
        const char* what;
        bool running;
        void (*make)(const std::string& path);
    } cases[] = {
        {"left behind", false, [](const std::string& path) { WriteFile(path, kCompanionStatus); }},
        {"a FIFO", true, [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
        {"a link", true,
         [](const std::string& path) {
             WriteFile(path + ".real", kCompanionStatus);
             symlink((path + ".real").c_str(), path.c_str());
         }},
        {"huge", true, [](const std::string& path) { WriteFile(path, kCompanionStatus + std::string(1 << 22, 'x')); }},
        {"garbage", true, [](const std::string& path) { WriteFile(path, std::string(5000, '\0') + "\xff\n{"); }},
        {"truncated", true, [](const std::string& path) { WriteFile(path, "pellarin-fol"); }},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(kRegistry);
        c.make(StatusPath(run));
        std::unique_ptr<CompanionSocket> companion(c.running ? new CompanionSocket(run) : nullptr);
        const StatusRuns runs = RunStatus(run);
        EXPECT_EQ(runs.text.exitCode, 0) << c.what << ": " << runs.text.err;
        EXPECT_TRUE(Contains(runs.text.out, "sensor      not known without pellarin-follow\n")) << c.what << ":\n"
                                                                                                << runs.text.out;
        EXPECT_TRUE(Contains(runs.text.out, c.running ? "companion   pellarin-follow is running\n"
                                                      : "companion   pellarin-follow is not running\n"))
            << c.what;
        EXPECT_EQ(JsonValues(runs.json.out, "d['sensor'], d['monitors'], d['companion']['running']"),
                  std::string("null\nnull\n") + (c.running ? "true\n" : "false\n"))
            << c.what;
    }
}

TEST(Status, SaysWhyThereIsNoPanel)
{
    const struct {
        const char* what;
        std::string values;  // added to the key
        std::string line;
        const char* json;
    } cases[] = {
        {"monitors driven", "", "panel       none (the screens are monitors)\n", "\"monitors\""},
        {"monitors left alone", "\"Monitors\"=dword:00000000\n", "panel       none found in ", "\"not found\""},
        {"named but absent", "\"Panel\"=\"acpi_video0\"\n", "panel       none: no backlight \"acpi_video0\" in ",
         "\"named not found\""},
        {"named unusably", "\"Panel\"=dword:00000001\n",
         "panel       none: the registry value Panel cannot name a backlight\n", "\"unusable name\""},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(Replaced(kRegistry, "\"LightDetectOn\"", c.values + "\"LightDetectOn\""));
        const std::string panel = run.PanelFolder();
        remove((panel + "/max_brightness").c_str());  // a folder that holds no panel
        const StatusRuns runs = RunStatus(run);
        EXPECT_EQ(runs.text.exitCode, 0) << c.what << ": " << runs.text.err;
        EXPECT_TRUE(Contains(runs.text.out, c.line)) << c.what << ":\n" << runs.text.out;
        EXPECT_EQ(JsonValues(runs.json.out, "d['panel'], d['no_panel']"), std::string("null\n") + c.json + "\n")
            << c.what;
    }
}

TEST(Status, ARegistryThatCannotBeReadIsSaidAndFails)
{
    PanelRun run(48000);
    run.sandbox_.SetRegistry("not a registry\n");
    const StatusRuns runs = RunStatus(run);
    EXPECT_EQ(runs.text.exitCode, 1);
    EXPECT_TRUE(Contains(runs.text.err, "line 1")) << runs.text.err;
    for (const char* line : {"registry    cannot be read", "panel       not known (the registry cannot be read)\n",
                             "level       not known\n", "stored      not known (the registry cannot be read)\n"})
        EXPECT_TRUE(Contains(runs.text.out, line)) << line << " in\n" << runs.text.out;
    EXPECT_EQ(runs.json.exitCode, 1);
    EXPECT_EQ(JsonValues(runs.json.out, "d['registry_readable'], d['level'], d['stored'], d['bands']"),
              "false\nnull\n{\"battery\": null, \"external\": null}\nnull\n");
}

}  // namespace
