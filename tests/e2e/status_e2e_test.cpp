// pellarin --status and --status --json: the real program with the real panel
// device over a fake backlight folder, a power folder and a companion's
// status file (with a socket bound where the companion listens, or none).
// The report says what is known and what is not, its JSON is valid whatever
// the names hold, and nothing changes: not the registry, not the panel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "devices/panel/companion_name.h"
#include "tests/support/panel_run.h"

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
    "pellarin-follow 1\npid 4321\nsensor claimed\nreading 450 lux\nband 3\nlevel 7\npower battery\n"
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
// (devices/panel/companion_name.h): --status sees a companion running.
class CompanionSocket {
public:
    explicit CompanionSocket(const PanelRun& run)
    {
        mkdir((run.RuntimeFolder() + "/pellarin").c_str(), 0700);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s/pellarin/follow.socket", run.RuntimeFolder().c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        name_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name;
        const socklen_t length = CompanionNameAddressFor(run.RuntimeFolder().c_str(), &name);
        EXPECT_EQ(bind(name_, reinterpret_cast<const sockaddr*>(&name), length), 0);
        EXPECT_EQ(listen(name_, 16), 0);
    }
    ~CompanionSocket() { Close(); }
    // The companion ends.
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        if (name_ >= 0)
            close(name_);
        fd_ = name_ = -1;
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
          "            below 10 lux    4 default       2\n", "            50-200 lux      7               5 default\n",
          "monitors    not known without pellarin-follow\n", "companion   pellarin-follow is not running\n"})
        EXPECT_TRUE(Contains(runs.text.out, line)) << line << "in\n" << runs.text.out;

    ASSERT_EQ(runs.json.exitCode, 0) << runs.json.err;
    EXPECT_EQ(JsonValues(runs.json.out,
                         "d['panel'], d['power'], d['level'], d['level_shown'], d['percent'], d['raw'], "
                         "d['stored'], d['stored_raw'], d['min'], d['max'], "
                         "d['light_followed'], d['sensor'], d['reading'], d['band'], "
                         "d['bands']['battery'][2], d['bands']['external'][0], d['monitors'], "
                         "d['companion']"),
              "{\"max_raw\": 96000, \"name\": \"intel_backlight\", \"scale\": \"perceptual\"}\n"
              "\"battery\"\n7\ntrue\n70\n39119\n{\"battery\": 3, \"external\": 8}\n"
              "{\"battery\": 3, \"external\": 8}\n1\n10\ntrue\nnull\nnull\nnull\n"
              "{\"learned\": true, \"level\": 7}\n{\"learned\": true, \"level\": 2}\nnull\n"
              "{\"level\": null, \"pid\": null, \"power\": null, \"running\": false}\n");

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
    for (const char* line : {"sensor      claimed\n", "reading     450 lux, band 3 (200-1000 lux)\n",
                             "monitors    2 found\n", "            bus 4 (DEL U2415): 5 of 10\n",
                             // A byte that is not UTF-8 is escaped, as JSON replaces it.
                             "            bus 7 (\"A\\B\" \\xff\xc3\xa9): no level given yet\n",
                             "companion   pellarin-follow is running (process 4321)\n"})
        EXPECT_TRUE(Contains(runs.text.out, line)) << line << "in\n" << runs.text.out;

    ASSERT_EQ(runs.json.exitCode, 0) << runs.json.err;
    EXPECT_EQ(JsonValues(runs.json.out,
                         "d['sensor'], d['reading'], d['band'], d['monitors_found'], d['monitors'], "
                         "d['companion']"),
              "\"claimed\"\n{\"unit\": \"lux\", \"value\": 450}\n3\n2\n"
              "[{\"level\": 5, \"max\": 10, \"name\": \"bus 4 (DEL U2415)\"}, "
              "{\"level\": null, \"max\": 100, \"name\": \"bus 7 (\\\"A\\\\B\\\" \\ufffd\\u00e9)\"}]\n"
              "{\"level\": 7, \"pid\": 4321, \"power\": \"battery\", \"running\": true}\n");
}

// Each source's curve as the companion takes it: drawn within 80 columns,
// its points in the JSON, and why the level shown is what it is. The points
// stored win over the band levels; stored text that is no points is said
// not to be used.
TEST(Status, DrawsEachSourcesCurveAndSaysWhyTheLevelIsShown)
{
    const struct {
        const char* what;
        std::string stored;  // besides kRegistry's
        std::vector<std::string> lines;
        std::string points;  // d['curves']['battery'] as JSON
    } cases[] = {
        {"band levels",
         "",
         {"curve       battery: 1 point learned (the band levels)\n",
          "curve       external power: 1 point learned (the band levels)\n",
          "why         at 450 lux the curve gives 8.5; level 7 is shown\n"
          "            the nearest learned point: level 7 at 100 lux\n",
          "            50-200 lux      7               5 default\n"},
         "{\"points\": [{\"level\": 7, \"lux\": 100}], \"stored\": false}"},
        {"points stored",
         "\"LightCurve\"=\"3:2 120:5 450:7 8000:10\"\n",
         {"curve       battery: 4 points learned (LightCurve)\n",
          "why         at 450 lux the curve gives 7.0; level 7 is shown\n"
          "            the nearest learned point: level 7 at 450 lux\n",
          "            below 10 lux    2               2\n", "            50-200 lux      5               5 default\n"},
         "{\"points\": [{\"level\": 2, \"lux\": 3}, {\"level\": 5, \"lux\": 120}, {\"level\": 7, \"lux\": 450}, "
         "{\"level\": 10, \"lux\": 8000}], \"stored\": true}"},
        {"forgotten",
         "\"LightCurve\"=\"\"\n",
         {"curve       battery: nothing learned, the default (LightCurve)\n",
          "why         at 450 lux the curve gives 7.0; level 7 is shown\n"
          "            nothing learned: the default\n",
          "            50-200 lux      6 default       5 default\n"},
         "{\"points\": [], \"stored\": true}"},
        {"no points",
         "\"LightCurve\"=\"bright\"\n",
         {"curve       battery: 1 point learned (the band levels)\n"
          "            LightCurve is not used: a point is not of the form lux:level\n"},
         "{\"points\": [{\"level\": 7, \"lux\": 100}], \"stored\": false}"},
    };
    for (const auto& c : cases) {
        PanelRun run(39119);
        run.sandbox_.SetRegistry(Replaced(kRegistry, "\"LightDetectOn\"", c.stored + "\"LightDetectOn\""));
        const CompanionSocket companion(run);
        WriteFile(StatusPath(run), kCompanionStatus);
        const StatusRuns runs = RunStatus(run);
        ASSERT_EQ(runs.text.exitCode, 0) << c.what << ": " << runs.text.err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(runs.text.out, line)) << c.what << ": " << line << "in\n" << runs.text.out;
        size_t longest = 0;
        for (size_t at = 0, end; (end = runs.text.out.find('\n', at)) != std::string::npos; at = end + 1)
            longest = std::max(longest, end - at);
        EXPECT_LE(longest, 80u) << c.what << ":\n" << runs.text.out;
        // The level shown, marked at the light now on the battery's chart.
        EXPECT_TRUE(Contains(runs.text.out, "#")) << c.what << ":\n" << runs.text.out;
        EXPECT_EQ(JsonValues(runs.json.out, "d['curves']['battery']"), c.points + "\n") << c.what;
    }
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
    const std::string storedNotShown =
        "level       3 of 10 (stored; nothing shows it: no backlight, and pellarin-follow, which sets the monitors, is "
        "not running)\n";
    const struct {
        const char* what;
        std::string values;  // added to the key
        bool folderIsPanel;  // the folder of panels holds max_brightness itself
        std::string line;
        std::string level;
        const char* json;  // no_panel, level_shown
    } cases[] = {
        {"monitors driven", "", false, "panel       none (the screens are monitors)\n", storedNotShown,
         "\"monitors\"\nfalse"},
        {"monitors left alone", "\"Monitors\"=dword:00000000\n", false, "panel       none found in ",
         "level       not known\n", "\"not found\"\nnull"},
        {"named but absent", "\"Panel\"=\"acpi_video0\"\n", false, "panel       none: no backlight \"acpi_video0\" in ",
         "level       not known\n", "\"named not found\"\nnull"},
        {"named unusably", "\"Panel\"=dword:00000001\n", false,
         "panel       none: the registry value Panel cannot name a backlight\n", "level       not known\n",
         "\"unusable name\"\nnull"},
        {"a panel's own folder named", "", true,
         "is a backlight's own folder; PELLARIN_BACKLIGHT names the folder that "
         "holds backlights\n",
         storedNotShown, "\"folder is a backlight\"\nfalse"},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(Replaced(kRegistry, "\"LightDetectOn\"", c.values + "\"LightDetectOn\""));
        const std::string panel = run.PanelFolder();
        remove((panel + "/max_brightness").c_str());  // a folder that holds no panel
        if (c.folderIsPanel)
            WriteFile(run.Backlight() + "/max_brightness", "96000\n");
        const StatusRuns runs = RunStatus(run);
        EXPECT_EQ(runs.text.exitCode, 0) << c.what << ": " << runs.text.err;
        // The status says it; the device's own lines are not said beside it.
        EXPECT_EQ(runs.text.err, "") << c.what;
        EXPECT_EQ(runs.json.err, "") << c.what;
        EXPECT_TRUE(Contains(runs.text.out, c.line)) << c.what << ":\n" << runs.text.out;
        EXPECT_TRUE(Contains(runs.text.out, c.level)) << c.what << ":\n" << runs.text.out;
        EXPECT_EQ(JsonValues(runs.json.out, "d['panel'], d['no_panel'], d['level_shown']"),
                  std::string("null\n") + c.json + "\n")
            << c.what;
    }
}

TEST(Status, WithoutAPanelOnlyMonitorsTheCompanionFoundShowTheLevel)
{
    const struct {
        const char* what;
        const char* status;  // the companion's status file, or null for none
        std::string level;
        const char* shown;
    } cases[] = {
        {"no status", nullptr,
         "3 of 10 (stored; nothing shows it: no backlight, and pellarin-follow has found no monitor that takes "
         "brightness over DDC/CI)\n",
         "false"},
        {"no monitor found", "pellarin-follow 1\nmonitors 0\n",
         "3 of 10 (stored; nothing shows it: no backlight, and pellarin-follow has found no monitor that takes "
         "brightness over DDC/CI)\n",
         "false"},
        {"a monitor found", "pellarin-follow 1\nmonitors 1\nmonitor 3 10 bus 4\n", "3 of 10 (shown now)\n", "true"},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(kRegistry);
        remove((run.PanelFolder() + "/max_brightness").c_str());
        if (c.status != nullptr)
            WriteFile(StatusPath(run), c.status);
        const CompanionSocket companion(run);
        const StatusRuns runs = RunStatus(run);
        EXPECT_TRUE(Contains(runs.text.out, "level       " + c.level)) << c.what << ":\n" << runs.text.out;
        EXPECT_EQ(JsonValues(runs.json.out, "d['level'], d['level_shown']"), std::string("3\n") + c.shown + "\n")
            << c.what;
    }
}

// The devices use a stored level within the checked limits: that is the
// level shown, with what is stored beside it when it differs; and limits
// that make no sense are said to give way to the defaults.
TEST(Status, StoredValuesAreShownAsTheDevicesUseThem)
{
    const struct {
        const char* what;
        std::string values;  // the key's limits and levels
        std::string stored;  // the line
        std::string limits;  // the line
        const char* json;    // stored, stored_raw, min, max
    } cases[] = {
        {"within the limits", "\"Brightness\"=dword:00000003\n\"ACBrightness\"=dword:00000008\n",
         "stored      battery 3 of 10, external power 8 of 10\n", "limits      1 to 10\n",
         "{\"battery\": 3, \"external\": 8}\n{\"battery\": 3, \"external\": 8}\n1\n10\n"},
        {"below and far above", "\"Brightness\"=dword:ffffffff\n\"ACBrightness\"=dword:7fffffff\n",
         "stored      battery 1 of 10 (stored 4294967295), external power 10 of 10 (stored 2147483647)\n",
         "limits      1 to 10\n",
         "{\"battery\": 1, \"external\": 10}\n{\"battery\": 4294967295, \"external\": 2147483647}\n1\n10\n"},
        {"above a lowered maximum", "\"MaxBrightness\"=dword:00000005\n\"ACBrightness\"=dword:0000000b\n",
         "stored      battery none, external power 5 of 5 (stored 11)\n", "limits      1 to 5\n",
         "{\"battery\": null, \"external\": 5}\n{\"battery\": null, \"external\": 11}\n1\n5\n"},
        {"limits that make no sense",
         "\"MinBrightness\"=dword:ffffffff\n\"MaxBrightness\"=dword:00000014\n\"ACBrightness\"=dword:0000000f\n",
         "stored      battery none, external power 10 of 10 (stored 15)\n",
         "limits      1 to 10 (the stored limits, 4294967295 to 20, make no sense)\n",
         "{\"battery\": null, \"external\": 10}\n{\"battery\": null, \"external\": 15}\n1\n10\n"},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" + c.values);
        const StatusRuns runs = RunStatus(run);
        EXPECT_EQ(runs.text.exitCode, 0) << c.what;
        EXPECT_EQ(runs.text.err, "") << c.what << ": the status says it itself";
        for (const std::string& line : {c.stored, c.limits})
            EXPECT_TRUE(Contains(runs.text.out, line)) << c.what << ": " << line << "in\n" << runs.text.out;
        EXPECT_EQ(JsonValues(runs.json.out, "d['stored'], d['stored_raw'], d['min'], d['max']"), c.json) << c.what;
    }
}

TEST(Status, SaysThatTheLightSwitchWaitsForASensor)
{
    const struct {
        std::string value;
        std::string line;
    } cases[] = {
        {"",
         "light       not followed; pellarin -s waits until pellarin-follow finds a sensor "
         "(pellarin --set LightDetectOn=1 forces it)\n"},
        {"\"LightDetectOn\"=dword:00000000\n", "light       not followed (LightDetectOn is not 1)\n"},
        {"\"LightDetectOn\"=dword:00000001\n", "light       followed (LightDetectOn 1)\n"},
    };
    for (const auto& c : cases) {
        PanelRun run(48000);
        run.sandbox_.SetRegistry(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" + c.value);
        const ProgramRun text = run.Run({"--status"});
        EXPECT_TRUE(Contains(text.out, c.line)) << c.value << "\n" << text.out;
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

namespace {

// The file replaced whole, as the companion and the registry replace theirs.
void ReplaceFile(const std::string& path, const std::string& text)
{
    WriteFile(path + ".new", text);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// pellarin --status --json --watch with its output into a pipe that the
// test reads, as a status bar's persistent module does.
class StatusWatcher {
public:
    explicit StatusWatcher(const PanelRun& run) : errPath_(run.sandbox_.Dir() / "watch.stderr")
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const std::vector<std::string> argv =
            WrappedCommand(run.sandbox_.Dir() / "bin/pellarin", {"--status", "--json", "--watch"});
        const std::vector<std::string> env = run.Environment();
        std::vector<char*> cargv = ExecList(argv), cenv = ExecList(env);
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(in, 0);
            dup2(fds[1], 1);
            dup2(err, 2);
            execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~StatusWatcher()
    {
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StatusWatcher(const StatusWatcher&) = delete;
    StatusWatcher& operator=(const StatusWatcher&) = delete;

    // The next line printed, waited for up to ten seconds (times
    // WaitFactor); "" when none came.
    std::string NextLine()
    {
        for (int i = 0; i < 100 * WaitFactor(); ++i) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char text[4096];
                const ssize_t n = read(fd_, text, sizeof(text));
                if (n <= 0)
                    break;
                buffer_.append(text, static_cast<size_t>(n));
            }
        }
        return "";
    }

    // The first line whose values (JsonValues) are the expected ones, the
    // lines before it skipped: a change may be printed in steps (the
    // registry is written before the panel is). "" when none came.
    std::string LineWith(const std::string& expressions, const std::string& values)
    {
        for (std::string line; !(line = NextLine()).empty();)
            if (JsonValues(line, expressions) == values)
                return line;
        return "";
    }

    // Closes the output, as a status bar that ends does: the watch ends.
    // Answers its exit status (-1 when it did not end within the wait).
    int CloseOutput()
    {
        close(fd_);
        fd_ = -1;
        int status = 0;
        bool ended = false;
        if (!Eventually([&] { return ended || (ended = waitpid(pid_, &status, WNOHANG) == pid_); }))
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Err() const { return ReadFile(errPath_); }

private:
    std::string errPath_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

TEST(StatusWatch, PrintsALineForEachChangeUntilItsOutputIsClosed)
{
    PanelRun run(48000);
    run.sandbox_.SetRegistry(kRegistry);
    CompanionSocket companion(run);
    const std::string status = "pellarin-follow 1\npid 4321\nsensor off\nmonitors 0\n";
    WriteFile(StatusPath(run), status);
    StatusWatcher watcher(run);
    const std::string first = watcher.NextLine();
    EXPECT_EQ(JsonValues(first, "d['level'], d['companion']['running'], d['companion']['level']"), "8\ntrue\nnull\n")
        << first;

    // A run changes the level: the registry tells.
    ASSERT_EQ(run.Run({"-t9"}).exitCode, 0);
    EXPECT_NE(watcher.LineWith("d['level'], d['percent']", "9\n90\n"), "");

    // The companion says which level it showed last.
    const std::string shown = status + "level 9\npower battery\n";
    ReplaceFile(StatusPath(run), shown);
    EXPECT_NE(watcher.LineWith("d['level'], d['companion']['level'], d['companion']['power']", "9\n9\n\"battery\"\n"),
              "");

    // Its status replaced by the same text prints nothing: the next line is
    // the companion's end (its socket closes and its file goes).
    ReplaceFile(StatusPath(run), shown);
    companion.Close();
    ASSERT_EQ(remove(StatusPath(run).c_str()), 0);
    const std::string fourth = watcher.NextLine();
    EXPECT_EQ(JsonValues(fourth, "d['companion']"),
              "{\"level\": null, \"pid\": null, \"power\": null, \"running\": false}\n")
        << fourth;

    EXPECT_EQ(watcher.CloseOutput(), 0);
    EXPECT_EQ(watcher.Err(), "");
}

TEST(StatusWatch, WithoutACompanionPrintsOnceAndSaysItCannotFollow)
{
    PanelRun run(48000);
    run.sandbox_.SetRegistry(kRegistry);
    const ProgramRun watch = run.Run({"--status", "--json", "--watch"});
    EXPECT_EQ(watch.exitCode, 1);
    EXPECT_EQ(JsonValues(watch.out, "d['level'], d['companion']['running']"), "8\nfalse\n") << watch.out;
    EXPECT_EQ(watch.err,
              "pellarin: --watch: pellarin-follow is not running, so changes cannot be followed; the status is "
              "shown once\n");
}

}  // namespace
