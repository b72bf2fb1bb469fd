// The registry file under abuse: runs killed at random moments, and many runs
// at once. After each, the file must parse, hold every unrelated key and value
// unchanged, and hold for each changed value one that some run wrote.
#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/platform/registry_values.h"

namespace {

const std::string kBackLight = "hkey_current_user\\controlpanel\\backlight";  // as RegistryValues spells it

std::string InitialState()
{
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\ControlPanel]\n\n"
           "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
           "\"MaxBrightness\"=dword:0000000a\n"
           "\"Brightness\"=dword:00000002\n"
           "\"LightDetectOn\"=dword:00000001\n"
           "\"Note\"=\"keep me\"\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Unrelated]\n"
           "\"Blob\"=hex:de,ad,be,ef\n"
           "@=\"default\"\n\n";
}

// The values a run of each option may leave behind, given the values before.
std::set<std::string> Outcomes(const std::string& option, const std::string& name, const RegistryValues& before)
{
    const std::string old = before.at(kBackLight + "|" + name);
    if (option == "-s" && name == "lightdetecton")
        return {old, old == Dword(1) ? Dword(0) : Dword(1)};
    if (option == "-max" && name == "brightness")
        return {old, Dword(10)};
    if (option == "" && name == "brightness") {
        uint32_t level = 0;
        memcpy(&level, old.data() + 2, 4);
        const uint32_t next = level >= 10 || level < 1 ? 1 : level < 2 ? 2 : level < 5 ? 5 : 10;
        return {old, Dword(next)};
    }
    return {old};
}

TEST(CrashConsistency, RunsKilledAtRandomMomentsLeaveTheOldOrTheNewFile)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(InitialState());
    std::mt19937 random(12345);
    const char* const options[] = {"-s", "-max", ""};
    bool parsed = false;
    RegistryValues before = ReadRegistryValues(sandbox.Registry(), &parsed);
    ASSERT_TRUE(parsed);
    int killedMidway = 0;
    int changed = 0;

    for (int i = 0; i < 300; ++i) {
        const std::string option = options[i % 3];
        const pid_t pid = sandbox.Start({option});
        const timespec delay{0, static_cast<long>(random() % 6000) * 1000};
        nanosleep(&delay, nullptr);
        kill(pid, SIGKILL);
        const ProgramRun run = sandbox.Wait(pid);
        killedMidway += run.exitCode == 128 + SIGKILL;

        const RegistryValues after = ReadRegistryValues(sandbox.Registry(), &parsed);
        ASSERT_TRUE(parsed) << "round " << i << " (" << option << ") left a file that does not parse:\n"
                            << sandbox.Registry();
        ASSERT_EQ(after.size(), before.size()) << "round " << i;
        for (const auto& [name, value] : after) {
            ASSERT_TRUE(before.count(name)) << name;
            const size_t bar = name.find('|');
            if (name.compare(0, bar, kBackLight) == 0 && bar != std::string::npos) {
                const std::set<std::string> allowed = Outcomes(option, name.substr(bar + 1), before);
                EXPECT_TRUE(allowed.count(value)) << "round " << i << " (" << option << "): " << name;
            } else {
                EXPECT_EQ(value, before.at(name)) << "round " << i << ": " << name;
            }
        }
        changed += after != before;
        before = after;
    }
    std::cout << "runs killed before they ended: " << killedMidway
              << " of 300; rounds that changed the file: " << changed << "\n";

    // A finished change clears what killed ones left behind.
    ASSERT_EQ(sandbox.Run({"-s"}).exitCode, 0);
    std::string stale;
    if (DIR* dir = opendir(sandbox.Dir().Path().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("registry.reg.", 0) == 0 && name != "registry.reg.lock")
                stale += name + " ";
        }
        closedir(dir);
    }
    EXPECT_EQ(stale, "") << "files left by killed runs";
}

TEST(Concurrency, AHundredRunsAtOnceLoseNothing)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(InitialState());
    const std::vector<std::vector<std::string>> options = {{"-s"}, {"-max"}, {}, {"-t7"}, {"-min"}, {"-a"}};
    std::vector<pid_t> pids;
    for (int i = 0; i < 100; ++i)
        pids.push_back(
            sandbox.Start(options[i % options.size()], sandbox.Environment(), false, "run" + std::to_string(i)));
    for (size_t i = 0; i < pids.size(); ++i)
        EXPECT_EQ(sandbox.Wait(pids[i], "run" + std::to_string(i)).exitCode, 0) << "run " << i;

    bool parsed = false;
    const RegistryValues before = ReadRegistryValues(InitialState(), &parsed);
    const RegistryValues after = ReadRegistryValues(sandbox.Registry(), &parsed);
    ASSERT_TRUE(parsed) << sandbox.Registry();
    ASSERT_EQ(after.size(), before.size());
    const std::set<std::string> levels = {Dword(1), Dword(2), Dword(5), Dword(7), Dword(10)};
    // 17 of the runs toggle the sensor from 1: no toggle may be lost.
    for (const auto& [name, value] : after) {
        if (name == kBackLight + "|brightness")
            EXPECT_TRUE(levels.count(value)) << name;
        else if (name == kBackLight + "|lightdetecton")
            EXPECT_EQ(value, Dword(0)) << name;
        else
            EXPECT_EQ(value, before.at(name)) << name;
    }
}

TEST(Concurrency, TogglesAtOnceEndOnTheValueTheirCountImplies)
{
    for (int runs : {25, 24}) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(InitialState());
        std::vector<pid_t> pids;
        for (int i = 0; i < runs; ++i)
            pids.push_back(sandbox.Start({"-s"}, sandbox.Environment(), false, "run" + std::to_string(i)));
        for (size_t i = 0; i < pids.size(); ++i) {
            const ProgramRun run = sandbox.Wait(pids[i], "run" + std::to_string(i));
            EXPECT_EQ(run.exitCode, 0) << "run " << i << ": " << run.err;
        }
        bool parsed = false;
        const RegistryValues after = ReadRegistryValues(sandbox.Registry(), &parsed);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(after.at(kBackLight + "|lightdetecton"), Dword(runs % 2 == 0 ? 1 : 0)) << runs << " toggles from 1";
    }
}

// A writer that does not take the registry's lock and rewrites the file in
// place, one line per write() with pauses between (a shell loop, some
// editors), while runs change the file through the registry again and again:
// no run may rename its copy over the half-written file, which would send
// the writer's remaining lines to the file that was replaced.
TEST(Concurrency, AWriterRewritingInPlaceWithoutTheLockLosesNoLine)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(InitialState());
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::string unexpected;  // what a run said other than that it wrote nothing
    std::thread setter([&] {
        while (!stop) {
            const ProgramRun run = sandbox.Run({"-s"});
            if (run.exitCode != 0 && (run.err.find("; nothing written\n") == std::string::npos ||
                                      std::count(run.err.begin(), run.err.end(), '\n') != 1))
                unexpected += run.err;
            ++runs;
        }
    });
    // Six rounds at least, and on until the runs have gone on meanwhile (a
    // slow machine, or one under a sanitizer, starts fewer of them).
    const int kRounds = 6, kMostRounds = 200, kLines = 40;
    int lost = 0, rounds = 0;
    for (int round = 0; round < kRounds || (runs <= kRounds && round < kMostRounds); ++round, ++rounds) {
        const int fd = open(sandbox.RegistryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto put = [fd](const std::string& text) {
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        };
        put("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
            "\"LightDetectOn\"=dword:00000001\n");
        for (int i = 0; i < kLines; ++i) {
            char line[64];
            snprintf(line, sizeof(line), "\"Round%dLine%d\"=dword:%08x\n", round, i, i);
            put(line);
            usleep(1000);
        }
        put("\n");
        close(fd);

        bool parsed = false;
        const RegistryValues after = ReadRegistryValues(sandbox.Registry(), &parsed);
        ASSERT_TRUE(parsed) << sandbox.Registry();
        for (int i = 0; i < kLines; ++i) {
            const auto value = after.find(kBackLight + "|round" + std::to_string(round) + "line" + std::to_string(i));
            lost += value == after.end() || value->second != Dword(static_cast<uint32_t>(i));
        }
    }
    stop = true;
    setter.join();
    EXPECT_EQ(lost, 0) << "of " << rounds * kLines << " lines written while " << runs << " runs changed the file";
    EXPECT_GT(runs, kRounds) << "the runs went on meanwhile";
    EXPECT_EQ(unexpected, "") << "a run that did not change the file says so in one line";
    bool parsed = false;
    const RegistryValues last = ReadRegistryValues(sandbox.Registry(), &parsed);
    ASSERT_TRUE(parsed) << sandbox.Registry();
    EXPECT_EQ(last.size(), 2u + kLines) << "the key, the sensor and the last round's lines";
}

}  // namespace
