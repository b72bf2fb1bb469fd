// The real program binding the real simulated device, or failing to.
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

// Covers a named level, a number and a cycle option, since they share the same binding step.
// Levels are stored by the device library itself, so a run that cannot load it must leave no
// registry file.
TEST(BindingEndToEnd, NoLibraryAnywhereShowsTheLoadErrorAndExitsOne)
{
    Sandbox sandbox("");
    for (const char* option : {"-max", "-t5", "-n3", "-mid"}) {
        const ProgramRun run = sandbox.Run({option});
        EXPECT_EQ(run.exitCode, 1) << option;
        EXPECT_EQ(run.err, "ERROR: unable to load DLL\n") << option;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(FileExists(sandbox.RegistryPath())) << "nothing was written";
}

TEST(BindingEndToEnd, TheLibraryIsNotTakenFromTheCurrentFolder)
{
    Sandbox sandbox("");
    // The program runs from the bin folder below this one, so this working copy could be found
    // only by a search of the current folder.
    WriteFile(sandbox.Dir() / "HTCUtil.dll", ReadFile(SIMDEVICE));
    const std::string cwd = sandbox.Dir().Path();
    char previous[4096];
    // The current folder belongs to the whole test process and is inherited by the program. It is
    // saved here and put back right after the run, before the expectations, so that later tests
    // start where they should.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    const ProgramRun run = sandbox.Run({"-max"});
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ERROR: unable to load DLL\n");
}

// Each case plants something under the library's name where a plain search might pick it up, then
// expects the same refusal as for a missing library.
TEST(BindingEndToEnd, OnlyARegularFileIsLoadedAndUnsafeSearchFoldersAreSkipped)
{
    struct Case {
        const char* description;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*prepare)(const Sandbox& sandbox);
        const char* libraryPath;  // LD_LIBRARY_PATH, relative to the sandbox; null for none
    };
    // Opening a FIFO for reading normally waits for a writer, so a program that did not check the
    // file type first would hang here instead of failing. The last two cases use a library that
    // would load, so the refusal must come from the search entry and not from the file.
    const Case cases[] = {
        {"a FIFO beside the program", [](const Sandbox& s) { mkfifo((s.Dir() / "bin/HTCUtil.dll").c_str(), 0600); },
         nullptr},
        {"a FIFO in LD_LIBRARY_PATH",
         [](const Sandbox& s) {
             mkdir((s.Dir() / "lib").c_str(), 0755);
             mkfifo((s.Dir() / "lib/HTCUtil.dll").c_str(), 0600);
         },
         "lib"},
        {"a library in the current folder, reached through an empty entry",
         [](const Sandbox& s) { WriteFile(s.Dir() / "HTCUtil.dll", ReadFile(SIMDEVICE)); }, "nowhere:"},
        {"a library in the current folder, reached through a relative entry",
         [](const Sandbox& s) { WriteFile(s.Dir() / "HTCUtil.dll", ReadFile(SIMDEVICE)); }, "."},
    };
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    for (const Case& c : cases) {
        Sandbox sandbox("");
        c.prepare(sandbox);
        std::vector<std::string> env = sandbox.Environment();
        // A leading dot is passed on as the bare relative entry. Other paths get the sandbox
        // folder in front: "nowhere:" becomes a folder that does not exist followed by an empty
        // entry, which the dynamic loader takes as the current folder.
        if (c.libraryPath != nullptr)
            env.push_back(std::string("LD_LIBRARY_PATH=") +
                          (c.libraryPath[0] == '.' ? "." : sandbox.Dir() / c.libraryPath));
        ASSERT_EQ(chdir(sandbox.Dir().Path().c_str()), 0);
        const ProgramRun run = sandbox.Run({"-max"}, env);
        ASSERT_EQ(chdir(previous), 0);
        EXPECT_EQ(run.exitCode, 1) << c.description;
        EXPECT_EQ(run.err, "ERROR: unable to load DLL\n") << c.description;
        EXPECT_FALSE(FileExists(sandbox.RegistryPath())) << c.description;
    }
}

TEST(BindingEndToEnd, WithTheDeviceItBindsReadsTheLimitsAndReleases)
{
    Sandbox sandbox(SIMDEVICE);
    const ProgramRun run = sandbox.Run({"-max"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    // The exact trace fixes the order: both limits are read before the level is set, and no
    // current level is read, because -max does not depend on it. With no registry file the maximum
    // is the default 10, which is the level passed to the battery setter.
    EXPECT_EQ(sandbox.Trace(),
              "load\n"
              "HTCUtilGetBacklightMaxBrightness\n"
              "HTCUtilGetBacklightMinBrightness\n"
              "HTCUtilSetOnBatteryBrightnessLevel 10\n"
              "unload\n");
}

// The simulated device's file cut or changed in the ways an interrupted copy
// or a wrong file leaves it: the loader would map segments past the end of
// the file and the program would die of SIGBUS. Each is refused as a missing
// library is; the whole file, and one with bytes after its last segment, load.
TEST(BindingEndToEnd, OnlyAWholeSharedObjectIsLoaded)
{
    const std::string whole = ReadFile(SIMDEVICE);
    ElfW(Ehdr) header;
    ASSERT_GE(whole.size(), sizeof(header));
    // Copied out instead of cast in place, since the bytes of a string need not be aligned for an
    // ELF structure.
    memcpy(&header, whole.data(), sizeof(header));
    // A second program header must exist for the case below that cuts the file seven bytes into
    // it.
    ASSERT_GE(header.e_phnum, 2);
    ElfW(Phdr) lastLoad = {};
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        memcpy(&segment, whole.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
        // A segment with no bytes in the file, such as pure zero-filled data, cannot be cut short,
        // so it does not count as the last one.
        if (segment.p_type == PT_LOAD && segment.p_filesz > 0)
            lastLoad = segment;
    }
    ASSERT_GT(lastLoad.p_offset, 0u);
    const size_t endOfLastLoad = lastLoad.p_offset + lastLoad.p_filesz;
    ASSERT_GE(whole.size(), endOfLastLoad);
    std::string otherClass = whole;
    // Swaps the class byte for the one this build does not use: a 64-bit build gets a file marked
    // as 32-bit, otherwise unchanged.
    otherClass[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;

    struct Case {
        const char* description;
        std::string contents;
        int exitCode;
    };
    // The cuts move towards the end of the last loadable segment: one byte short of it is refused,
    // exactly at it loads. The page mask rounds an offset down, for example 0x2df0 to 0x2000, so
    // that cut ends on a page boundary.
    const Case cases[] = {
        {"an empty file", "", 1},
        {"a text file", std::string(8192, 'x'), 1},
        {"cut inside the ELF header", whole.substr(0, 20), 1},
        {"cut just before the end of the ELF header", whole.substr(0, sizeof(header) - 1), 1},
        {"cut inside the program headers", whole.substr(0, header.e_phoff + sizeof(ElfW(Phdr)) + 7), 1},
        {"cut where the last loadable segment starts", whole.substr(0, lastLoad.p_offset & ~size_t{4095}), 1},
        {"cut inside the last loadable segment", whole.substr(0, lastLoad.p_offset + lastLoad.p_filesz / 2), 1},
        {"one byte short of the last loadable segment", whole.substr(0, endOfLastLoad - 1), 1},
        {"another ELF class", otherClass, 1},
        {"the whole library", whole, 0},
        {"the library up to its last loadable segment", whole.substr(0, endOfLastLoad), 0},
        {"the library with bytes after it", whole + std::string(5000, '\0'), 0},
    };
    for (const Case& c : cases) {
        Sandbox sandbox("");
        WriteFile(sandbox.Dir() / "bin/HTCUtil.dll", c.contents);
        const ProgramRun run = sandbox.Run({"-max"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.description;
        // (A loaded file without section headers draws a warning from
        // valgrind, so standard error is compared for the refusals only.)
        if (c.exitCode != 0) {
            EXPECT_EQ(run.err, "ERROR: unable to load DLL\n") << c.description;
        }
        // The device creates the registry file when it stores the level, so the file exists
        // exactly when the library was loaded and used.
        EXPECT_EQ(FileExists(sandbox.RegistryPath()), c.exitCode == 0) << c.description;
    }
}

struct MissingCase {
    const char* device;
    const char* message;
};

// The second device lacks two functions but must report just the first one looked up. The third
// lacks a getter that -max does not call on battery, which shows that binding needs the full set
// whatever the option.
TEST(BindingEndToEnd, ADeviceLackingEntryPointsReportsTheFirstAndIsReleased)
{
    const MissingCase cases[] = {
        {DEVICE_MISSING_MAX, "ERROR: unable to find DLL function HTCUtilGetBacklightMaxBrightness\n"},
        {DEVICE_MISSING_MIN_AND_SETPOWER, "ERROR: unable to find DLL function HTCUtilGetBacklightMinBrightness\n"},
        {DEVICE_MISSING_GETPOWER, "ERROR: unable to find DLL function HTCUtilGetOnPowerBrightnessLevel\n"},
    };
    for (const MissingCase& c : cases) {
        Sandbox sandbox(c.device);
        const ProgramRun run = sandbox.Run({"-max"});
        EXPECT_EQ(run.exitCode, 1) << c.device;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(sandbox.Trace(), "load\nunload\n") << "no getter called, released once";
        EXPECT_FALSE(FileExists(sandbox.RegistryPath()));
    }
}

TEST(BindingEndToEnd, TheProgramNeedsNoCxxRuntime)
{
#ifdef PELLARIN_SANITIZED
    GTEST_SKIP() << "sanitizer builds link the sanitizers' run time";
#endif
    for (const char* binary : {PELLARIN_EXE, SIMDEVICE, PANEL_DEVICE}) {
        const std::string command = std::string("readelf -d '") + binary + "' | grep NEEDED";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string needed;
        char line[512];
        while (fgets(line, sizeof(line), pipe) != nullptr)
            needed += line;
        pclose(pipe);
        // This also guards the two checks below: if readelf failed, the text would be empty and
        // they would pass without having looked at anything.
        EXPECT_NE(needed.find("libc.so"), std::string::npos) << binary;
        EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << binary << "\n" << needed;
        EXPECT_EQ(needed.find("libgcc_s"), std::string::npos) << binary << "\n" << needed;
    }
}

}  // namespace
