// The registry file as a hostile user would treat it: files of the user's
// beside it, a lock held by someone else, FIFOs, devices and links where
// files belong, other owners, read-only and oversized files, files exported
// by the registry editor. Each refusal leaves every file as it was and says
// why in one line.
#include <sys/file.h>
#include <time.h>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/platform/registry_values.h"

namespace {

const std::string kState = kSmallState;

std::string Toggled(const std::string& state)
{
    std::string toggled = state;
    toggled.replace(toggled.find("\"LightDetectOn\"=dword:00000001"), 30, "\"LightDetectOn\"=dword:00000000");
    return toggled;
}

std::vector<std::string> WithRegistry(const Sandbox& sandbox, const std::string& path)
{
    std::vector<std::string> env = sandbox.Environment();
    env[0] = "PELLARIN_REGISTRY=" + path;
    return env;
}

TEST(RegistryFiles, FilesOfTheUsersBesideTheRegistrySurviveAChange)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(kState);
    const std::vector<std::string> names = {"registry.reg.backup", "registry.reg.ABC123", "registry.reg.XXXXXX",
                                            "registry.reg.old", "registry.reg.lock2"};
    for (const std::string& name : names)
        WriteFile(sandbox.Dir() / name, "mine: " + name);
    for (const char* option : {"-s", "-max", "", "-t4"})
        EXPECT_EQ(sandbox.Run({option}).exitCode, 0) << option;
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(sandbox.Dir() / name), "mine: " + name);
    EXPECT_NE(sandbox.Registry(), kState);
}

TEST(RegistryFiles, ALockHeldElsewhereEndsTheRunInBoundedTimeAndSaysSo)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(kState);
    const int lock = open((sandbox.RegistryPath() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    for (const char* option : {"-s", "-max"}) {
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const ProgramRun run = sandbox.Run({option});
        clock_gettime(CLOCK_MONOTONIC, &end);
        ExpectRegistryRefusal(run, option, "is locked by another process");
        // A hang check, not a speed check: a run gives up after a few seconds.
        EXPECT_LT(end.tv_sec - start.tv_sec, 60) << option;
    }
    close(lock);
    EXPECT_EQ(sandbox.Registry(), kState);
    EXPECT_EQ(sandbox.Run({"-s"}).exitCode, 0) << "released, the lock is taken again";
    EXPECT_EQ(sandbox.Registry(), Toggled(kState));
}

TEST(RegistryFiles, OnlyARegularFileIsReadOrReplaced)
{
    struct Case {
        const char* description;
        std::string (*make)(const Sandbox& sandbox);  // answers the registry path
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const Sandbox& s) {
             mkfifo(s.RegistryPath().c_str(), 0600);
             return s.RegistryPath();
         },
         "is not a regular file"},
        {"a folder",
         [](const Sandbox& s) {
             mkdir(s.RegistryPath().c_str(), 0700);
             return s.RegistryPath();
         },
         "is not a regular file"},
        {"an endless device", [](const Sandbox&) { return std::string("/dev/zero"); }, "is not a regular file"},
        {"the null device", [](const Sandbox&) { return std::string("/dev/null"); }, "is not a regular file"},
        {"a link to a folder",
         [](const Sandbox& s) {
             mkdir((s.Dir() / "folder").c_str(), 0700);
             symlink("folder", s.RegistryPath().c_str());
             return s.RegistryPath();
         },
         "is not a regular file"},
        {"a file over the size limit",
         [](const Sandbox& s) {
             WriteFile(s.RegistryPath(), kState);
             truncate(s.RegistryPath().c_str(), 65 << 20);  // sparse: costs no disk
             return s.RegistryPath();
         },
         "is larger than 64 MiB; not changed"},
        {"a file that does not parse",
         [](const Sandbox& s) {
             s.SetRegistry(kState + "not a registry line\n");
             return s.RegistryPath();
         },
         "cannot be parsed at line 7; not changed"},
        {"a UTF-16 file with an unpaired surrogate",
         [](const Sandbox& s) {
             s.SetRegistry(std::string("\xff\xfe\x00\xd8", 4));
             return s.RegistryPath();
         },
         "is not valid UTF-16"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        const std::string path = c.make(sandbox);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0) << c.description;
        char target[4096];
        const std::string lockPath = std::string(realpath(path.c_str(), target) ? target : path.c_str()) + ".lock";
        // Left by an older build's run, under /dev: not this run's doing.
        const bool lockedBefore = FileExists(lockPath);
        for (const char* option : {"-s", "-max"}) {
            const ProgramRun run = sandbox.Run({option}, WithRegistry(sandbox, path));
            ExpectRegistryRefusal(run, option, c.reason);
#ifndef PELLARIN_SANITIZED  // the sanitizers' shadow memory is large by design
            if (getenv("PELLARIN_E2E_WRAPPER") == nullptr) {
                EXPECT_LT(run.maxResidentKiB, 16 * 1024) << c.description << ": memory stays small";
            }
#endif
        }
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0) << c.description;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.description;
        EXPECT_EQ(after.st_mtime, before.st_mtime) << c.description;
        if (!S_ISREG(before.st_mode) && !lockedBefore) {
            EXPECT_FALSE(FileExists(lockPath)) << c.description << ": no lock beside a refused target";
            EXPECT_FALSE(FileExists(path + ".lock")) << c.description << ": no lock beside the link";
        }
    }
}

TEST(RegistryFiles, ALinkToAFileNotMadeYetMakesItAndALoopIsReportedWithTheFilesName)
{
    Sandbox sandbox(SIMDEVICE);
    mkdir((sandbox.Dir() / "dotfiles").c_str(), 0700);
    ASSERT_EQ(symlink("dotfiles/registry.reg", sandbox.RegistryPath().c_str()), 0);
    ASSERT_EQ(sandbox.Run({"-max"}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(lstat(sandbox.RegistryPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(ReadFile(sandbox.Dir() / "dotfiles/registry.reg").find("\"Brightness\"=dword:0000000a"),
              std::string::npos);

    Sandbox looped(SIMDEVICE);
    ASSERT_EQ(symlink("registry.reg", looped.RegistryPath().c_str()), 0);
    for (const char* option : {"-s", "-max"})
        ExpectRegistryRefusal(looped.Run({option}), option,
                              looped.RegistryPath() + ": is a link that cannot be followed");
}

TEST(RegistryFiles, MemoryGrowsInProportionToTheFile)
{
    // 16 MiB of short values, the worst case for memory per byte.
    std::string file = kState + "[HKEY_CURRENT_USER\\Many]\n";
    for (int i = 0; file.size() < (16u << 20); ++i)
        file += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(file);
    const ProgramRun run = sandbox.Run({"-max"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string expected = file;
    expected.replace(expected.find("dword:00000003"), 14, "dword:0000000a");
    EXPECT_EQ(sandbox.Registry(), expected);
#ifndef PELLARIN_SANITIZED
    if (getenv("PELLARIN_E2E_WRAPPER") == nullptr) {
        EXPECT_LT(run.maxResidentKiB, 3 * 16 * 1024 + 8 * 1024) << "a few times the file's size";
    }
#endif
    std::cout << "maximum resident size for a 16 MiB file: " << run.maxResidentKiB / 1024 << " MiB\n";
}

TEST(RegistryFiles, ALinkedRegistryChangesItsTargetAndStaysALink)
{
    Sandbox sandbox(SIMDEVICE);
    const std::string dotfiles = sandbox.Dir() / "dotfiles";
    mkdir(dotfiles.c_str(), 0700);
    WriteFile(dotfiles + "/registry.reg", kState);
    ASSERT_EQ(symlink("dotfiles/registry.reg", sandbox.RegistryPath().c_str()), 0);

    ASSERT_EQ(sandbox.Run({"-s"}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(lstat(sandbox.RegistryPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dotfiles + "/registry.reg"), Toggled(kState));
    EXPECT_TRUE(FileExists(dotfiles + "/registry.reg.lock")) << "the lock sits beside the target";
}

TEST(RegistryFiles, APlantedLockLinkInASharedFolderIsNeverFollowed)
{
    Sandbox sandbox(SIMDEVICE);
    const std::string shared = sandbox.Dir() / "shared";
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    WriteFile(shared + "/registry.reg", kState);
    const std::string victim = sandbox.Dir() / "victim";
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/registry.reg.lock").c_str()), 0);

    for (const char* option : {"-s", "-max"})
        ExpectRegistryRefusal(sandbox.Run({option}, WithRegistry(sandbox, shared + "/registry.reg")), option,
                              "its lock file is a symbolic link");
    EXPECT_FALSE(FileExists(victim));
    EXPECT_EQ(ReadFile(shared + "/registry.reg"), kState);
}

TEST(RegistryFiles, RootKeepsTheOwnerAndModeOfAUsersFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(kState);
    ASSERT_EQ(chown(sandbox.RegistryPath().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(sandbox.RegistryPath().c_str(), 0640), 0);

    ASSERT_EQ(sandbox.Run({"-s"}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat(sandbox.RegistryPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(sandbox.Registry(), Toggled(kState));
}

TEST(RegistryFiles, RootMakesTheFilesOfAUsersFolderAsTheUsersOwnRunWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Sandbox sandbox(SIMDEVICE);
    chmod(sandbox.Dir().Path().c_str(), 0755);
    const std::string home = sandbox.Dir() / "home";
    mkdir(home.c_str(), 0755);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    std::vector<std::string> env = sandbox.Environment();
    env.erase(env.begin());  // no PELLARIN_REGISTRY: the file under HOME
    for (std::string& variable : env)
        if (variable.rfind("HOME=", 0) == 0)
            variable = "HOME=" + home;

    const ProgramRun run = sandbox.Run({"-s"}, env);  // as root, as "sudo -E pellarin -s" would be
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* made :
         {"/.config", "/.config/pellarin", "/.config/pellarin/registry.reg", "/.config/pellarin/registry.reg.lock"}) {
        struct stat st;
        ASSERT_EQ(lstat((home + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, 65534u) << made;
        EXPECT_EQ(st.st_gid, 65534u) << made;
    }
    const ProgramRun users = sandbox.Run({"-s"}, env, true);
    EXPECT_EQ(users.exitCode, 0) << "the user's own run afterwards: " << users.err;
    EXPECT_EQ(users.err, "");

    // An existing file keeps its owner: root's own stays root's.
    const std::string own = sandbox.Dir() / "own.reg";
    WriteFile(own, kState);
    chmod(own.c_str(), 0644);
    std::vector<std::string> ownEnv = sandbox.Environment();
    ownEnv[0] = "PELLARIN_REGISTRY=" + own;
    ASSERT_EQ(sandbox.Run({"-s"}, ownEnv).exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(RegistryFiles, AReadOnlyFileIsLeftAsItIsEvenByRoot)
{
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(kState);
    chmod(sandbox.RegistryPath().c_str(), 0444);
    for (const char* option : {"-s", "-max"})
        ExpectRegistryRefusal(sandbox.Run({option}), option, "is read-only; not changed");
    EXPECT_EQ(sandbox.Registry(), kState);
}

TEST(RegistryFiles, AnotherUsersFileIsNotReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    Sandbox sandbox(SIMDEVICE);
    chmod(sandbox.Dir().Path().c_str(), 0777);
    sandbox.SetRegistry(kState);
    chmod(sandbox.RegistryPath().c_str(), 0666);  // even when it may be written
    ExpectRegistryRefusal(sandbox.Run({"-s"}, sandbox.Environment(), true), "-s", "belongs to another user");
    EXPECT_EQ(sandbox.Registry(), kState);
}

TEST(RegistryFiles, AFileExportedByTheRegistryEditorIsReadAndWrittenBackInItsForm)
{
    const std::string exported =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
        "\"Brightness\"=dword:00000003\r\n"
        "\"LightDetectOn\"=dword:00000001\r\n\r\n";
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(Utf16File(exported));
    ASSERT_EQ(sandbox.Run({"-s"}).exitCode, 0);
    EXPECT_EQ(sandbox.Registry(), Utf16File(Toggled(exported)));
    ASSERT_EQ(sandbox.Run({"-max"}).exitCode, 0);
    std::string max = Toggled(exported);
    max.replace(max.find("dword:00000003"), 14, "dword:0000000a");
    EXPECT_EQ(sandbox.Registry(), Utf16File(max));
}

}  // namespace
