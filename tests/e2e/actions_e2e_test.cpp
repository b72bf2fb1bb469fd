// Every option through the real program, the simulated device and the
// registry file, on both power sources.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

// Builds one value line in the registry file's layout: Dword("Brightness", 10) gives
// "Brightness"=dword:0000000a and a newline.
std::string Dword(const char* name, long value)
{
    char line[80];
    // The mask matters where long is 64 bits wide: -1 would otherwise print as sixteen f digits,
    // while a DWORD takes eight.
    snprintf(line, sizeof(line), "\"%s\"=dword:%08lx\n", name, static_cast<unsigned long>(value) & 0xffffffffUL);
    return line;
}

// A registry file holding the device's state and one unrelated key.
std::string DeviceState(long max, long battery, long power, const std::string& extra = "")
{
    // The tests compare this text with the whole file after a run, so the order of the values and
    // the blank lines must match what the program writes.
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\ControlPanel]\n\n"
           "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" +
           Dword("MaxBrightness", max) + Dword("MinBrightness", 1) + Dword("Brightness", battery) +
           Dword("ACBrightness", power) + extra + "\n[HKEY_CURRENT_USER\\Unrelated]\n\"Keep\"=\"me\"\n\n";
}

struct OptionCase {
    // One string is one argument, so {"-t", "5"} and {"-t 5"} reach the program differently,
    // though both must set level 5.
    std::vector<std::string> args;
    long max;
    long current;  // both levels before the run
    long after;    // the level of the current source after the run
};

class Options : public testing::TestWithParam<OptionCase> {};

// Runs the case on battery and then on mains. For {"-t5"}, 10, 1, 5 the battery run must end with
// Brightness 5 and ACBrightness 1, the mains run with Brightness 1 and ACBrightness 5.
TEST_P(Options, ChangeOnlyTheLevelOfTheCurrentSource)
{
    const OptionCase& c = GetParam();
    for (Power power : {Power::kBattery, Power::kMains}) {
        // A new sandbox per source keeps the level stored on battery from becoming the starting
        // level of the run on mains.
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetPower(power);
        // Both levels start equal, so the one that differs afterwards shows which value the run
        // wrote.
        sandbox.SetRegistry(DeviceState(c.max, c.current, c.current));

        const ProgramRun run = sandbox.Run(c.args);

        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out + run.err, "");
        const bool mains = power == Power::kMains;
        EXPECT_EQ(sandbox.Registry(), DeviceState(c.max, mains ? c.current : c.after, mains ? c.after : c.current))
            << (mains ? "on mains" : "on battery");
    }
}

// One case of each way the program goes: a level set, each named level,
// the cycle.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Options,
                         testing::Values(OptionCase{{"-t5"}, 10, 1, 5}, OptionCase{{"-min"}, 10, 7, 1},
                                         OptionCase{{"-mid"}, 9, 7, 4}, OptionCase{{"-max"}, 10, 7, 10},
                                         OptionCase{{"-n4"}, 10, 1, 4}, OptionCase{{}, 10, 10, 1}));

// How the argument string is read, which the unit tests cover over the
// platform double: here once more through the real program (and not again
// under memcheck, which adds nothing to these).
INSTANTIATE_TEST_SUITE_P(
    Reading, Options,
    testing::Values(OptionCase{{"-T5"}, 10, 1, 5}, OptionCase{{"-t", "5"}, 10, 1, 5},
                    OptionCase{{"-t 5"}, 10, 1, 5}, OptionCase{{"-t05"}, 10, 1, 5}, OptionCase{{"-t+5"}, 10, 1, 5},
                    OptionCase{{"-t5x"}, 10, 1, 5}, OptionCase{{"-t0"}, 10, 7, 7}, OptionCase{{"-t-4"}, 10, 7, 7},
                    OptionCase{{"-tx"}, 10, 7, 7}, OptionCase{{"-tmin"}, 10, 7, 7}, OptionCase{{"-t10"}, 10, 7, 10},
                    OptionCase{{"-t11"}, 10, 7, 7}, OptionCase{{"-minimum"}, 10, 7, 1},
                    OptionCase{{"  -MID  "}, 10, 7, 5}, OptionCase{{"-maximal"}, 10, 7, 10},
                    OptionCase{{"-mi"}, 10, 1, 2}, OptionCase{{"-n3"}, 10, 1, 3}, OptionCase{{"-n2"}, 10, 1, 2},
                    OptionCase{{"-nx"}, 10, 1, 2}, OptionCase{{"-n5"}, 10, 1, 2}, OptionCase{{"-n6"}, 10, 1, 2},
                    OptionCase{{}, 10, 1, 2}, OptionCase{{"   "}, 10, 2, 5}, OptionCase{{}, 10, 5, 10},
                    OptionCase{{"-s1"}, 10, 1, 2}, OptionCase{{"-about"}, 10, 1, 2}));

// With no registry set up, the device finds neither Brightness nor MaxBrightness and answers 10,
// and its limits default to 1 and 10. The cycle steps from 10 to 1 and stores that one value; the
// defaults are not written back, so the expected file has no limits in it.
TEST(DeviceEndToEnd, LevelsNeverStoredReadAsTheMaximumAndLimitsDefault)
{
    Sandbox sandbox(SIMDEVICE);
    const ProgramRun run = sandbox.Run({});  // level 10 (the default maximum) wraps to 1
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(sandbox.Registry(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\ControlPanel]\n\n"
              "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" +
                  Dword("Brightness", 1) + "\n");
}

struct SensorCase {
    const char* description;
    std::string before;  // the key's value lines; "absent key" drops the key
    std::string after;
};

const char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

std::string SensorState(const std::string& valueLines, bool withKey = true)
{
    // The key under the other root and the Brightness value beside the setting are there to show
    // that a toggle leaves its neighbours as they were.
    return std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Unrelated]\n@=dword:00000007\n\n" +
           (withKey
                ? "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\"Brightness\"=dword:00000003\n" + valueLines + "\n"
                : "");
}

TEST(SensorEndToEnd, FlipsZeroAndOneAndLeavesEverythingElse)
{
    // The toggle pads short data with zeros and writes back four bytes under the type it read. One
    // byte 01 reads as 1 and becomes a full dword 0; no data reads as 0 and becomes 1; binary data
    // stays binary, and the lower-case name is matched and keeps its spelling. Eight bytes exceed
    // the four-byte limit, so that value is not rewritten.
    const SensorCase cases[] = {
        {"on", "\"LightDetectOn\"=dword:00000001\n", "\"LightDetectOn\"=dword:00000000\n"},
        {"off", "\"LightDetectOn\"=dword:00000000\n", "\"LightDetectOn\"=dword:00000001\n"},
        {"two", "\"LightDetectOn\"=dword:00000002\n", "\"LightDetectOn\"=dword:00000002\n"},
        {"absent value", "", ""},
        {"one byte", "\"LightDetectOn\"=hex(4):01\n", "\"LightDetectOn\"=dword:00000000\n"},
        {"no data", "\"LightDetectOn\"=hex(4):\n", "\"LightDetectOn\"=dword:00000001\n"},
        {"other type", "\"lightdetecton\"=hex:00,00,00,00\n", "\"lightdetecton\"=hex:01,00,00,00\n"},
        {"longer than four bytes", "\"LightDetectOn\"=hex(b):01,00,00,00,00,00,00,00\n",
         "\"LightDetectOn\"=hex(b):01,00,00,00,00,00,00,00\n"},
    };
    for (const SensorCase& c : cases) {
        Sandbox sandbox("");  // -s never needs the library
        sandbox.SetRegistry(SensorState(c.before));
        const ProgramRun run = sandbox.Run({"-s"});
        EXPECT_EQ(run.exitCode, 0) << c.description;
        EXPECT_EQ(run.out + run.err, "") << c.description;
        EXPECT_EQ(sandbox.Registry(), SensorState(c.after)) << c.description;
    }
}

// The toggle opens its key with a create call before it looks for the value. The key and its
// parent therefore appear even though there is nothing to flip, and no LightDetectOn value is
// invented.
TEST(SensorEndToEnd, AnAbsentKeyIsCreatedEmpty)
{
    Sandbox sandbox("");
    sandbox.SetRegistry(SensorState("", false));
    EXPECT_EQ(sandbox.Run({" -S "}).exitCode, 0);
    EXPECT_EQ(sandbox.Registry(), SensorState("", false) +
                                      "[HKEY_CURRENT_USER\\ControlPanel]\n\n"
                                      "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\n");
}

TEST(SensorEndToEnd, TwoRunsRestoreTheStartAndNeverLoadTheLibrary)
{
    Sandbox sandbox(SIMDEVICE);
    const std::string start = SensorState("\"LightDetectOn\"=dword:00000001\n");
    sandbox.SetRegistry(start);
    sandbox.Run({"-s"});
    EXPECT_EQ(sandbox.Registry(), SensorState("\"LightDetectOn\"=dword:00000000\n"));
    sandbox.Run({"-S"});
    EXPECT_EQ(sandbox.Registry(), start);
    // The device appends "load" to the trace as soon as it is loaded, so a missing trace file
    // proves that neither run loaded it.
    EXPECT_FALSE(FileExists(sandbox.TracePath())) << sandbox.Trace();
}

TEST(AboutEndToEnd, PrintsThreeLinesAndTouchesNothing)
{
    Sandbox sandbox(SIMDEVICE);
    for (const char* option : {"-a", " -A\t"}) {
        const ProgramRun run = sandbox.Run({option});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "Version 1.2\nDeveloped by Tesselwick\nhttps://www.marrowby.example/\n");
        EXPECT_EQ(run.err, "");
    }
    // Even an empty registry file would fail here: showing the text must not open the registry for
    // writing.
    EXPECT_FALSE(FileExists(sandbox.RegistryPath()));
    EXPECT_FALSE(FileExists(sandbox.TracePath())) << "the library is never loaded";
}

}  // namespace
