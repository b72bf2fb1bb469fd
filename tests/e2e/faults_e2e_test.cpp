// The program when its surroundings fail: folders it may not write, files it
// may not read, no home, odd power-supply folders, a full disk. Each has a
// defined outcome: no crash, one line that says why, and no file
// half-written or lost.
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>
#include <set>

#include "tests/support/run_program.h"

namespace {

const std::string kState = kSmallState;

// The names include "." and "..", so an empty folder gives two entries, while a folder that cannot
// be opened gives an empty set. Subfolders are not entered.
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

// As root, permissions do not stop a run: run it as nobody instead.
bool RunsAsNobody()
{
    return geteuid() == 0;
}

void ExpectQuietSuccess(const ProgramRun& run, const std::string& what)
{
    EXPECT_EQ(run.exitCode, 0) << what;
    EXPECT_EQ(run.out + run.err, "") << what;
}

TEST(Faults, ARegistryFolderThatCannotBeWrittenChangesNothing)
{
    Sandbox sandbox(SIMDEVICE);
    // The run may be made as nobody, who must be able to pass through the sandbox folder and read
    // the file. That leaves the write into the folder as the one step that fails.
    chmod(sandbox.Dir().Path().c_str(), 0755);
    const std::string folder = sandbox.Dir() / "readonly";
    mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/registry.reg", kState);
    chmod((folder + "/registry.reg").c_str(), 0644);
    chmod(folder.c_str(), 0555);
    std::vector<std::string> env = sandbox.Environment();
    // Replaces the first entry, so this relies on Environment() listing the registry path first; a
    // change of order there would leave the run on the sandbox's usual file.
    env[0] = "PELLARIN_REGISTRY=" + folder + "/registry.reg";

    for (const char* option : {"-s", "-max", ""})
        ExpectRegistryRefusal(sandbox.Run({option}, env, RunsAsNobody()), option, "Permission denied");
    EXPECT_EQ(ReadFile(folder + "/registry.reg"), kState);
    // The exact listing also catches a lock or temporary file left behind by a refused run.
    EXPECT_EQ(Listing(folder), (std::set<std::string>{".", "..", "registry.reg"}));
    // Write permission is given back so that the folder's contents can be removed again.
    chmod(folder.c_str(), 0755);
}

TEST(Faults, ARegistryFileThatCannotBeReadIsLeftAlone)
{
    Sandbox sandbox(SIMDEVICE);
    // The folder is open to everyone while the file has mode 0. A program that took an unreadable
    // file for an empty one could therefore replace it, and the comparison at the end would show
    // the loss.
    chmod(sandbox.Dir().Path().c_str(), 0777);
    sandbox.SetRegistry(kState);
    chmod(sandbox.RegistryPath().c_str(), 0);

    for (const char* option : {"-s", "-max", "-t4"})
        ExpectRegistryRefusal(sandbox.Run({option}, sandbox.Environment(), RunsAsNobody()), option,
                              "cannot be read: Permission denied");
    chmod(sandbox.RegistryPath().c_str(), 0600);
    EXPECT_EQ(sandbox.Registry(), kState);
}

TEST(Faults, NoHomeAndNoConfigFolderWritesNothingAnywhere)
{
    Sandbox sandbox(SIMDEVICE);
    const std::set<std::string> before = Listing(sandbox.Dir().Path());
    std::vector<std::string> env;
    // rfind with position 0 tests for a prefix. The trace variable goes too, because the device
    // would otherwise write a file of its own.
    for (const std::string& variable : sandbox.Environment())
        if (variable.rfind("PELLARIN_REGISTRY=", 0) != 0 && variable.rfind("HOME=", 0) != 0 &&
            variable.rfind("HTCUTIL_TRACE=", 0) != 0)
            env.push_back(variable);

    for (const char* option : {"-s", "-max", ""})
        ExpectRegistryRefusal(sandbox.Run({option}, env), option, "nor HOME is set");
    const ProgramRun about = sandbox.Run({"-a"}, env);
    EXPECT_EQ(about.exitCode, 0);
    EXPECT_EQ(about.err, "");
    std::set<std::string> after = Listing(sandbox.Dir().Path());
    // These two names come from capturing the program's output, not from the program, so they are
    // taken out before the comparison.
    after.erase("stdout");
    after.erase("stderr");
    EXPECT_EQ(after, before);
}

TEST(Faults, AMissingOrGarbledPowerSupplyFolderHasADefinedSource)
{
    struct Case {
        const char* description;
        void (*prepare)(const std::string& folder);
        const char* changed;  // the value -max sets
    };
    // In the last case none of the entries is a usable supply: AC has a folder in place of its
    // type file, the type of BAT0 has a zero byte and more text after the word, and weird is
    // online but has no known type. An online file alone must not count as external power.
    const Case cases[] = {
        {"missing: a failed reading, so battery", [](const std::string&) {}, "Brightness"},
        {"empty: a desktop, so external power", [](const std::string& folder) { mkdir(folder.c_str(), 0755); },
         "ACBrightness"},
        {"garbage files and folders",
         [](const std::string& folder) {
             mkdir(folder.c_str(), 0755);
             WriteFile(folder + "/stray-file", "\x01\x02");
             mkdir((folder + "/AC").c_str(), 0755);
             mkdir((folder + "/AC/type").c_str(), 0755);  // a folder where a file belongs
             mkdir((folder + "/BAT0").c_str(), 0755);
             // The explicit length of 12 keeps the zero byte and the text after it; without it the
             // string would end at "Battery".
             WriteFile(folder + "/BAT0/type", std::string("Battery\0junk", 12));
             mkdir((folder + "/weird").c_str(), 0755);
             WriteFile(folder + "/weird/type", std::string(5000, 'M'));
             WriteFile(folder + "/weird/online", "1");
         },
         "Brightness"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(kState);
        const std::string folder = sandbox.Dir() / "no-such-power";
        c.prepare(folder);
        std::vector<std::string> env = sandbox.Environment();
        env[1] = "PELLARIN_POWER_SUPPLY=" + folder;
        ExpectQuietSuccess(sandbox.Run({"-max"}, env), c.description);
        // The quote before the name matters: without it a search for Brightness would also match
        // ACBrightness and MaxBrightness. The level 10 is 0000000a in the file.
        EXPECT_NE(sandbox.Registry().find("\"" + std::string(c.changed) + "\"=dword:0000000a"), std::string::npos)
            << c.description << "\n"
            << sandbox.Registry();
    }
}

// Runs in a child with its own mount namespace: a 64 KiB tmpfs, filled up,
// holds the registry. Answers 0 when every run left the file as it was,
// 77 when the namespace or the mount is not allowed here.
int FullDiskChild(const Sandbox& sandbox)
{
    const std::string folder = sandbox.Dir() / "full";
    // The order counts: the process gets its own mount namespace, then its mounts are made
    // private, and only then is the tmpfs mounted. Without the private step the mount could spread
    // to the namespace the tests run in.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mkdir(folder.c_str(), 0700) != 0 || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 77;
    const std::string registry = folder + "/registry.reg";
    WriteFile(registry, kState);
    // Fill every block that is left.
    FILE* filler = fopen((folder + "/filler").c_str(), "w");
    const std::string block(1024, 'x');
    // The flush after every block sends it to the disk at once; buffered writes would seem to
    // succeed after the space had run out.
    while (filler != nullptr && fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    if (filler != nullptr)
        fclose(filler);

    std::vector<std::string> env = sandbox.Environment();
    env[0] = "PELLARIN_REGISTRY=" + registry;
    // Failures are counted and returned as an exit status, because a failed expectation in a
    // forked child would not reach the parent's test result.
    int failures = 0;
    for (const char* option : {"-s", "-max", ""}) {
        const ProgramRun run = sandbox.Run({option}, env);
        failures +=
            run.exitCode != 1 || run.err.find("cannot be written: No space left on device\n") == std::string::npos;
    }
    failures += ReadFile(registry) != kState;
    // The lock file is expected to remain; a leftover temporary file would make the sets differ.
    failures += Listing(folder) != std::set<std::string>{".", "..", "registry.reg", "registry.reg.lock", "filler"};
    return failures == 0 ? 0 : 1;
}

TEST(Faults, AFullDiskLeavesTheRegistryFileWhole)
{
    Sandbox sandbox(SIMDEVICE);
    const pid_t pid = fork();
    // The child leaves through _exit, so it does not run the Sandbox destructor or the rest of the
    // test program, both of which belong to the parent.
    if (pid == 0)
        _exit(FullDiskChild(sandbox));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a run on the full disk changed or littered the registry folder";
}

}  // namespace
