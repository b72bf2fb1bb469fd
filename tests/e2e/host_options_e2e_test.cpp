// The host build's own options (words beginning with "--"): what each one
// prints and answers, that only a change asked for reaches the registry file,
// and that every other argument string still works as the program reads it.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// The key with a comment, a level, limits, a scale and the sensor, and
// another key after it: every byte a change does not touch must stay.
const std::string kFixture =
    "Windows Registry Editor Version 5.00\n\n"
    "; kept as it is\n"
    "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
    "\"Brightness\"=dword:00000003\n"
    "\"MaxBrightness\"=dword:0000000a\n"
    "\"Scale\"=\"perceptual\"\n"
    "\"LightDetectOn\"=dword:00000001\n\n"
    "[HKEY_CURRENT_USER\\Other]\n"
    "\"Osd\"=dword:00000001\n";

// Where a new value of the key goes: after its last value.
const std::string kNewValueAfter = "\"LightDetectOn\"=dword:00000001\n";

// Only the first match is replaced, so the text searched for has to be unique or come first where
// it counts: "dword:0000000a" stands once in kFixture, at MaxBrightness. A missing match is
// recorded as a test failure and the text comes back unchanged. EXPECT is used because ASSERT
// returns without a value and does not compile in a function that returns a string.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Takes the value's line without its line end, which is added here. The new line lands before the
// blank line that closes the BackLight key, so the expected text also pins that the key is not
// split and that the next key stays apart.
std::string WithNewValue(const std::string& line)
{
    return Replaced(kFixture, kNewValueAfter, kNewValueAfter + line + "\n");
}

// compare() clamps the length to the text, so a text shorter than the prefix is simply unequal. An
// empty prefix matches any text, so a caller that means "nothing printed" has to test for
// emptiness as well.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder of panels holding one, for the Panel setting and the panel device.
std::string MakePanels(const Sandbox& sandbox, long raw)
{
    const std::string panels = sandbox.Dir() / "backlight";
    // mkdir makes one level at a time, so the outer folder has to come before the panel's folder
    // and the files inside it.
    mkdir(panels.c_str(), 0755);
    mkdir((panels + "/intel_backlight").c_str(), 0755);
    // With levels 1 to 10 and a linear scale, 96000 raw steps make 9600 per level; the numbers in
    // the panel step test rest on this.
    WriteFile(panels + "/intel_backlight/max_brightness", "96000\n");
    WriteFile(panels + "/intel_backlight/type", "raw\n");
    WriteFile(panels + "/intel_backlight/brightness", std::to_string(raw) + "\n");
    mkdir((panels + "/not_a_panel").c_str(), 0755);  // no max_brightness
    return panels;
}

// Adds PELLARIN_BACKLIGHT to the sandbox's own environment, so that the program looks in the
// folder made here. The panel files are written again at each call, so the brightness before the
// run is always raw; the default 48000 is half of the 96000 maximum.
ProgramRun RunWithPanels(const Sandbox& sandbox, const std::vector<std::string>& args, long raw = 48000)
{
    std::vector<std::string> env = sandbox.Environment();
    env.push_back("PELLARIN_BACKLIGHT=" + MakePanels(sandbox, raw));
    return sandbox.Run(args, env);
}

// One command line and its expected answer. An empty out or err is a demand that the stream is
// empty, not a wildcard. A line end at the end of err asks for the exact text, and an err without
// one asks only for the beginning, as for the long list of settings after "--set =1".
struct OptionCase {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the start of standard output
    std::string err;  // standard error: the whole of it when it ends a line, else its start
};

// What follows a command line that is not understood: one line, not the
// whole usage.
const std::string kTryHelp = "Try 'pellarin --help'.\n";

// Covers runs that must leave the registry as it was: answers, refusals, and changes that turn out
// to change nothing. Refusals exit with 2, while a change that is already in place exits with 0
// and prints nothing.
TEST(HostOptions, EachOptionAnswersAsDocumentedAndChangesNothing)
{
    const std::string usage = "Usage: pellarin [ARGUMENT]\n";
    // The option's name ends at the first '=', so "--colour=x" is reported as '--colour' and
    // "--set=Scale=Perceptual" is --set with Scale=Perceptual. That one changes nothing because
    // the word is matched without regard to case and "perceptual" is stored already. A line feed
    // in a name is printed as \x0a, which keeps the message on its line. The hint to try --help
    // follows mistakes in the command line's form; a bad setting after --set or --unset gets a
    // message without the hint.
    const OptionCase cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "pellarin " PELLARIN_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "pellarin: unknown option '--bogus'\n" + kTryHelp},
        {{"--Help"}, 2, "", "pellarin: unknown option '--Help'\n" + kTryHelp},
        {{"--hel"}, 2, "", "pellarin: unknown option '--hel'\n" + kTryHelp},
        {{"--colour=x"}, 2, "", "pellarin: unknown option '--colour'\n" + kTryHelp},
        {{"--bad\nname"}, 2, "", "pellarin: unknown option '--bad\\x0aname'\n" + kTryHelp},
        {{"--help=x"}, 2, "", "pellarin: option '--help' takes no value\n" + kTryHelp},
        {{"--up=1"}, 2, "", "pellarin: option '--up' takes no value\n" + kTryHelp},
        {{"--set"}, 2, "", "pellarin: option '--set' needs NAME=VALUE\n" + kTryHelp},
        {{"--unset"}, 2, "", "pellarin: option '--unset' needs NAME\n" + kTryHelp},
        {{"--down", "3"}, 2, "", "pellarin: unexpected argument '3' (one option per run)\n" + kTryHelp},
        {{"--help", "--version"}, 2, "", "pellarin: unexpected argument '--version' (one option per run)\n" + kTryHelp},
        {{"--set", "Scale=linear", "x"}, 2, "", "pellarin: unexpected argument 'x' (one option per run)\n" + kTryHelp},
        {{"--stauts"}, 2, "", "pellarin: unknown option '--stauts'\n" + kTryHelp},
        {{"--watch"}, 2, "", "pellarin: '--watch' is only valid after --status --json\n" + kTryHelp},
        {{"--status", "--watch"}, 2, "", "pellarin: '--watch' is only valid after --status --json\n" + kTryHelp},
        {{"--status", "--json", "--watch", "x"},
         2,
         "",
         "pellarin: unexpected argument 'x' (one option per run)\n" + kTryHelp},
        {{"--json"}, 2, "", "pellarin: '--json' is only valid after --status\n" + kTryHelp},
        {{"--forget=battery"}, 2, "", "pellarin: option '--forget' takes no value\n" + kTryHelp},
        {{"--forget", "both"}, 2, "", "pellarin: unexpected argument 'both' (one option per run)\n" + kTryHelp},
        {{"--json", "--status"}, 2, "", "pellarin: '--json' is only valid after --status\n" + kTryHelp},
        {{"--status=json"}, 2, "", "pellarin: option '--status' takes no value\n" + kTryHelp},
        {{"--status", "--jso"}, 2, "", "pellarin: unexpected argument '--jso' (one option per run)\n" + kTryHelp},
        {{"--status", "--json", "--json"},
         2,
         "",
         "pellarin: unexpected argument '--json' (one option per run)\n" + kTryHelp},
        {{"--set", "Scale"}, 2, "", "pellarin: --set Scale: expected NAME=VALUE\n"},
        {{"--set", "=1"}, 2, "", "pellarin: --set =1: not a setting; the settings are MaxBrightness, "},
        {{"--set", "Brightness=3"}, 2, "", "pellarin: --set Brightness=3: not a setting"},
        {{"--unset", "Bright"}, 2, "", "pellarin: --unset Bright: not a setting\n"},
        {{"--unset", "Scale=linear"}, 2, "", "pellarin: --unset Scale=linear: not a setting\n"},
        {{"--unset", "Monitors"}, 0, "", ""},       // not stored: nothing to remove
        {{"--set", "LightDetectOn=1"}, 0, "", ""},  // stored already
        {{"--set=Scale=Perceptual"}, 0, "", ""},
    };
    for (const OptionCase& c : cases) {
        // A new sandbox for each case, so that a change wrongly made by one case cannot hide or
        // cause a failure in the next.
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(kFixture);
        const ProgramRun run = sandbox.Run(c.args);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
        EXPECT_TRUE(StartsWith(run.out, c.out)) << what << ": " << run.out;
        // The prefix check above passes for any output when c.out is empty; comparing emptiness is
        // what makes such a case fail if something is printed. The same pair of checks is made for
        // standard error below.
        EXPECT_EQ(run.out.empty(), c.out.empty()) << what;
        // The emptiness test has to come first, since back() on an empty string is undefined.
        if (!c.err.empty() && c.err.back() == '\n')
            EXPECT_EQ(run.err, c.err) << what;
        else
            EXPECT_TRUE(StartsWith(run.err, c.err)) << what << ": " << run.err;
        EXPECT_EQ(run.err.empty(), c.err.empty()) << what;
        EXPECT_EQ(sandbox.Registry(), kFixture) << what;
        EXPECT_EQ(sandbox.Trace(), "") << what << ": the library is never loaded";
    }
}

TEST(HostOptions, HelpListsEveryArgumentAndOptionAndSetting)
{
    Sandbox sandbox(SIMDEVICE);
    const ProgramRun run = sandbox.Run({"--help"});
    // The space in "-s " matters: a bare "-s" would also be found inside "--set" and "--status",
    // and the check would pass with the argument missing from the help.
    for (const char* word : {"-s ",           "-a ",       "-t<N>",           "-min",
                             "-mid",          "-max",      "-n<N>",           "--help",
                             "--version",     "--up",      "--down",          "--set NAME=VALUE",
                             "--unset NAME",  "--status ", "--status --json", "MaxBrightness",
                             "MinBrightness", "Scale",     "Panel",           "Monitors",
                             "LightDetectOn", "Osd",       "--forget battery"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // This sandbox was given no registry, so a file found here would have been made by the --help
    // run.
    EXPECT_FALSE(FileExists(sandbox.RegistryPath()));
}

TEST(HostOptions, AnAnswerThatCannotBeWrittenIsAFailure)
{
    // Writing to /dev/full fails with "no space left on device". With buffered output such an
    // error may show only when the buffer is flushed, so the program has to look at the result of
    // the flush before it chooses its exit code.
    Sandbox sandbox(SIMDEVICE);
    for (const char* option : {"--help", "--version"}) {
        // A shell is used for its redirection of standard output to the device. The quotes keep a
        // sandbox path with spaces in one word, and standard error is dropped because only the
        // exit code is compared.
        const std::string command = "'" + (sandbox.Dir() / "bin/pellarin") + "' " + option + " >/dev/full 2>/dev/null";
        const int status = system(command.c_str());
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first. The
        // code must be exactly 1, which tells a failed write from the 2 of a misused command line
        // and from the shell's 127 for a program it cannot find.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option;
    }
}

// An empty expected selects the refusal checks: exit code 2 and the file untouched. The err text
// is looked for anywhere in the message, so a case can give just the reason, without the
// "pellarin: --set ..." in front or the folder's path behind.
struct SetCase {
    std::string argument;
    std::string expected;  // the registry after the run, or "" for unchanged
    std::string err;       // the whole of standard error when refused
};

// The runs get a panel folder because a Panel value is checked against it: intel_backlight is
// accepted, while not_a_panel is there as a folder but is refused like a name that does not exist.
TEST(HostOptions, SetStoresEachSettingCheckedAndKeepsEveryOtherByte)
{
    // One character more than the 255 allowed, to hit the limit from just above.
    const std::string longName(256, 'a');
    // Names match in any case but are written in the program's spelling: "osd=2" is stored as
    // "Osd". A value already in the key is replaced where it stands, and a new one goes after the
    // last. Numbers are decimal and stored as hex: 20 becomes 00000014 and 10000 becomes 00002710.
    // A sign, a space, a 0x prefix, an empty text and a number too large for an integer type all
    // get the same range message. MinBrightness=10 passes because it may equal the stored maximum
    // 0000000a; 11 is refused.
    const SetCase cases[] = {
        {"MaxBrightness=20", Replaced(kFixture, "dword:0000000a", "dword:00000014"), ""},
        {"maxbrightness=10000", Replaced(kFixture, "dword:0000000a", "dword:00002710"), ""},
        {"MINBRIGHTNESS=10", WithNewValue("\"MinBrightness\"=dword:0000000a"), ""},
        {"Scale=LINEAR", Replaced(kFixture, "\"perceptual\"", "\"linear\""), ""},
        {"Panel=intel_backlight", WithNewValue("\"Panel\"=\"intel_backlight\""), ""},
        {"Monitors=0", WithNewValue("\"Monitors\"=dword:00000000"), ""},
        {"LightDetectOn=0", Replaced(kFixture, "\"LightDetectOn\"=dword:00000001", "\"LightDetectOn\"=dword:00000000"),
         ""},
        {"osd=2", WithNewValue("\"Osd\"=dword:00000002"), ""},
        {"MaxBrightness=0", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=10001", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=-5", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=+5", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness= 5", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=0x10", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=", "", "MaxBrightness is 1 to 10000"},
        {"MaxBrightness=99999999999999999999", "", "MaxBrightness is 1 to 10000"},
        {"MinBrightness=11", "", "MinBrightness would be 11, above MaxBrightness 10"},
        {"Scale=bright", "", "Scale is perceptual or linear"},
        {"Scale=", "", "Scale is perceptual or linear"},
        {"Monitors=2", "", "Monitors is 0 or 1"},
        {"LightDetectOn=yes", "", "LightDetectOn is 0 or 1"},
        {"Osd=3", "", "Osd is 0, 1 or 2"},
        {"Panel=nosuch", "", "no backlight in "},
        {"Panel=not_a_panel", "", "no backlight in "},
        {"Panel=../backlight/intel_backlight", "", "a backlight's name is printable ASCII without '/'"},
        {"Panel=.", "", "a backlight's name does not start with '.'"},
        {"Panel=", "", "a backlight's name is 1 to 255 characters"},
        {"Panel=" + longName, "", "a backlight's name is 1 to 255 characters"},
        {"Panel=caf\xc3\xa9", "", "a backlight's name is printable ASCII without '/'"},
    };
    for (const SetCase& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        // The fixture also has an "Osd" in the Other key. The case "osd=2" therefore shows that
        // settings are looked up in the BackLight key alone, since the whole file is compared.
        sandbox.SetRegistry(kFixture);
        const ProgramRun run = RunWithPanels(sandbox, {"--set", c.argument});
        if (c.expected.empty()) {
            EXPECT_EQ(run.exitCode, 2) << c.argument;
            EXPECT_TRUE(StartsWith(run.err, "pellarin: --set ")) << c.argument << ": " << run.err;
            EXPECT_NE(run.err.find(c.err), std::string::npos) << c.argument << ": " << run.err;
            // Exactly one line feed: the refusal has to stay a single line even when the argument
            // holds odd bytes or 256 characters.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.argument;
            EXPECT_EQ(sandbox.Registry(), kFixture) << c.argument;
        } else {
            EXPECT_EQ(run.exitCode, 0) << c.argument;
            EXPECT_EQ(run.err, "") << c.argument;
            EXPECT_EQ(sandbox.Registry(), c.expected) << c.argument;
        }
        // Accepted or refused, --set writes nothing to standard output.
        EXPECT_EQ(run.out, "") << c.argument;
    }
}

// The runs share one sandbox and build on each other, so their order matters. The minimum goes to
// 3, is refused at 12 under the default maximum, and is accepted at 12 once the maximum is 40.
// From then on any maximum below 12 is refused, whether it is set or comes back as the default.
TEST(HostOptions, SetMakesTheFileAndKeyWhenMissingAndRespectsTheStoredMaximum)
{
    Sandbox sandbox(SIMDEVICE);
    EXPECT_EQ(sandbox.Run({"--set", "MinBrightness=3"}).exitCode, 0);
    // The value must directly follow the key's line. What stands before the key in a newly made
    // file is left open here.
    EXPECT_NE(sandbox.Registry().find("[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\"MinBrightness\"=dword:00000003"),
              std::string::npos)
        << sandbox.Registry();
    // Without a stored maximum the maximum is 10.
    const ProgramRun refused = sandbox.Run({"--set", "MinBrightness=12"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "pellarin: --set MinBrightness=12: MinBrightness would be 12, above MaxBrightness 10\n");
    EXPECT_EQ(sandbox.Run({"--set", "MaxBrightness=40"}).exitCode, 0);
    EXPECT_EQ(sandbox.Run({"--set", "MinBrightness=12"}).exitCode, 0);
    // The limits are checked as a pair, so lowering the maximum is refused for the sake of a
    // minimum set earlier. The message names both values as they would be after the change: 12 and
    // 11.
    const ProgramRun lowered = sandbox.Run({"--set", "MaxBrightness=11"});
    EXPECT_EQ(lowered.err, "pellarin: --set MaxBrightness=11: MinBrightness would be 12, above MaxBrightness 11\n");
    // Removing the maximum would bring back 10, below the minimum.
    const std::string before = sandbox.Registry();
    // The name is given in lower case to show that --unset ignores case too; the message repeats
    // it as it was typed.
    const ProgramRun unset = sandbox.Run({"--unset", "maxbrightness"});
    EXPECT_EQ(unset.exitCode, 2);
    EXPECT_EQ(unset.err, "pellarin: --unset maxbrightness: MinBrightness would be 12, above MaxBrightness 10\n");
    EXPECT_EQ(sandbox.Registry(), before);
}

// The limits a change is checked against are those in effect: a stored
// limit outside 1..10000 (a hand edit) is one the devices never use (they
// take the defaults, 1 and 10, for the pair), so the other limit is checked
// against the default, and the change removes the value that made no sense,
// so that the new limit is in effect.
TEST(HostOptions, LimitsAreCheckedAgainstTheValuesInEffect)
{
    // Each case puts its values after this text, before and after the run, and the whole file is
    // compared. A case with an empty after therefore expects the key to stay, with no values in
    // it.
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n";
    // An accepted change that also removes a senseless limit exits with 0 and still says so on
    // standard error, so text there does not mean failure. The removal belongs to the change: when
    // MinBrightness=12 is refused, the stored maximum 7fffffff stays in the file. In the --unset
    // case both lines go, the maximum as asked and the minimum ffffffff, which is 4294967295, as a
    // value that was never in effect.
    const struct {
        std::vector<std::string> args;
        std::string stored;  // the key's values before
        int exitCode;
        std::string after;  // the key's values after
        std::string err;    // the whole of standard error
    } cases[] = {
        {{"--set", "MaxBrightness=5"},
         "\"MinBrightness\"=dword:ffffffff\n",
         0,
         "\"MaxBrightness\"=dword:00000005\n",
         "pellarin: --set MaxBrightness=5: the stored MinBrightness 4294967295, which the devices never used, is "
         "removed: it is 1, as they took it\n"},
        {{"--set", "MaxBrightness=5"},
         "\"MinBrightness\"=dword:00000000\n",
         0,
         "\"MaxBrightness\"=dword:00000005\n",
         "pellarin: --set MaxBrightness=5: the stored MinBrightness 0, which the devices never used, is removed: it "
         "is 1, as they took it\n"},
        {{"--set", "MinBrightness=3"},
         "\"MaxBrightness\"=dword:7fffffff\n",
         0,
         "\"MinBrightness\"=dword:00000003\n",
         "pellarin: --set MinBrightness=3: the stored MaxBrightness 2147483647, which the devices never used, is "
         "removed: it is 10, as they took it\n"},
        {{"--set", "MinBrightness=12"},
         "\"MaxBrightness\"=dword:7fffffff\n",
         2,
         "\"MaxBrightness\"=dword:7fffffff\n",
         "pellarin: --set MinBrightness=12: MinBrightness would be 12, above MaxBrightness 10\n"},
        {{"--unset", "MaxBrightness"},
         "\"MaxBrightness\"=dword:00000014\n\"MinBrightness\"=dword:ffffffff\n",
         0,
         "",
         "pellarin: --unset MaxBrightness: the stored MinBrightness 4294967295, which the devices never used, is "
         "removed: it is 1, as they took it\n"},
        // Limits of the setting's values but out of order are the user's:
        // kept, and checked as they are.
        {{"--set", "MaxBrightness=20"},
         "\"MinBrightness\"=dword:0000000c\n\"MaxBrightness\"=dword:0000000b\n",
         0,
         "\"MinBrightness\"=dword:0000000c\n\"MaxBrightness\"=dword:00000014\n",
         ""},
        {{"--set", "MaxBrightness=5"},
         "\"MinBrightness\"=dword:0000000c\n\"MaxBrightness\"=dword:0000000b\n",
         2,
         "\"MinBrightness\"=dword:0000000c\n\"MaxBrightness\"=dword:0000000b\n",
         "pellarin: --set MaxBrightness=5: MinBrightness would be 12, above MaxBrightness 5\n"},
        // A limit that is not a DWORD is absent to the devices: the default
        // is in effect, and the value is left alone.
        {{"--set", "MaxBrightness=5"},
         "\"MinBrightness\"=\"7\"\n",
         0,
         "\"MinBrightness\"=\"7\"\n\"MaxBrightness\"=dword:00000005\n",
         ""},
    };
    for (const auto& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(head + c.stored);
        const ProgramRun run = sandbox.Run(c.args);
        // The stored values are part of the label because several cases run the same command, such
        // as MaxBrightness=5, and differ only in what was there before.
        const std::string what = c.args[0] + " " + c.args[1] + " over " + c.stored;
        EXPECT_EQ(run.exitCode, c.exitCode) << what;
        EXPECT_EQ(run.err, c.err) << what;
        EXPECT_EQ(sandbox.Registry(), head + c.after) << what;
    }
}

TEST(HostOptions, UnsetRemovesEveryLineOfTheValueAndNothingElse)
{
    // The BackLight key stands twice, with the value spelled "scale" in one and "Scale" in the
    // other, and the command says "SCALE". Removing only the first match would let the second take
    // effect. The equal name in the Other key must survive, and so must the CR LF line ends.
    const std::string crlf =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
        "\"scale\"=\"linear\"\r\n"
        "\"Osd\"=dword:00000001\r\n\r\n"
        "[HKEY_CURRENT_USER\\Other]\r\n"
        "\"Scale\"=\"kept\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
        "\"Scale\"=\"perceptual\"";  // the last line, without a line end
    // The last line had no line end, so its removal leaves the text ending with the line end of
    // the second key's header. That header stays although its key is now empty.
    const std::string expected =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
        "\"Osd\"=dword:00000001\r\n\r\n"
        "[HKEY_CURRENT_USER\\Other]\r\n"
        "\"Scale\"=\"kept\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n";
    Sandbox sandbox(SIMDEVICE);
    sandbox.SetRegistry(crlf);
    const ProgramRun run = sandbox.Run({"--unset", "SCALE"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sandbox.Registry(), expected);
    // Again: nothing left to remove, nothing written.
    EXPECT_EQ(sandbox.Run({"--unset", "Scale"}).exitCode, 0);
    // The whole file is compared again, so a second run that tidied the empty key or the line ends
    // would fail here.
    EXPECT_EQ(sandbox.Registry(), expected);

    Sandbox fresh(SIMDEVICE);  // no file at all: none is made
    EXPECT_EQ(fresh.Run({"--unset", "Scale"}).exitCode, 0);
    EXPECT_FALSE(FileExists(fresh.RegistryPath()));
}

// --forget removes the learned points and the band levels of one source or
// both, says what it removed, and leaves every other line as it was.
TEST(HostOptions, ForgetRemovesWhatWasLearnedOfOneSourceOrBoth)
{
    // The AC prefix decides the source: Light2 belongs to the battery, the ACLight names to
    // external power. ACBrightness has to stay, as it is a level and not something learned, and so
    // does ACLight1, which is in another key. The curve stands between ACLight0 and ACLight3 here,
    // while the message lists it last, so the message does not follow the order of the file.
    const std::string learned =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
        "\"ACBrightness\"=dword:00000005\n"
        "\"ACLight0\"=dword:00000002\n"
        "\"ACLightCurve\"=\"3:2 120:5\"\n"
        "\"Light2\"=dword:00000007\n"
        "\"ACLight3\"=dword:00000007\n\n"
        "[HKEY_CURRENT_USER\\Other]\n"
        "\"ACLight1\"=dword:00000001\n";
    const std::string externalForgotten =
        "external power: forgot ACLight0, ACLight3, ACLightCurve (the points 3:2 120:5); the default levels are "
        "followed\n";
    const std::string batteryForgotten = "battery: forgot Light2; the default levels are followed\n";
    // The names in gone keep both quotation marks. The opening one is what stops "Light2" from
    // matching inside a longer name such as "ACLight2".
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> gone;  // the lines removed
    } cases[] = {
        {{"--forget"},
         externalForgotten + batteryForgotten,
         {"\"ACLight0\"", "\"ACLightCurve\"", "\"ACLight3\"", "\"Light2\""}},
        {{"--forget", "external"}, externalForgotten, {"\"ACLight0\"", "\"ACLightCurve\"", "\"ACLight3\""}},
        {{"--forget", "battery"}, batteryForgotten, {"\"Light2\""}},
    };
    for (const auto& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(learned);
        const ProgramRun run = sandbox.Run(c.args);
        const std::string what = c.args.back();
        EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_EQ(run.out, c.out) << what;
        std::string expected = learned;
        // Builds the expected file by cutting each named line out of the original, from its first
        // quotation mark through its line feed. For "Light2"=dword:00000007 the line feed is 23
        // characters on, so 24 are erased. The blank line after ACLight3 stays, because only the
        // first of the two line feeds is taken. Each name must be in the fixture, or erase()
        // throws.
        for (const std::string& name : c.gone) {
            const size_t at = expected.find(name);
            expected.erase(at, expected.find('\n', at) + 1 - at);
        }
        EXPECT_EQ(sandbox.Registry(), expected) << what;
        // Again: nothing left to forget, nothing written.
        const ProgramRun again = sandbox.Run(c.args);
        EXPECT_EQ(again.exitCode, 0) << what;
        // The answer when nothing is left says "nothing learned to forget", which does not contain
        // "forgot", so this finds only a false claim of a removal.
        EXPECT_EQ(again.out.find("forgot"), std::string::npos) << what << ": " << again.out;
        EXPECT_EQ(sandbox.Registry(), expected) << what;
    }

    Sandbox fresh(SIMDEVICE);  // no file at all: none is made
    const ProgramRun run = fresh.Run({"--forget"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "external power: nothing learned to forget\nbattery: nothing learned to forget\n");
    EXPECT_FALSE(FileExists(fresh.RegistryPath()));
}

// Covers changes made by the options themselves and steps made through the device: both have to
// end the same way when the registry cannot be written, and leave the file as it was.
TEST(HostOptions, ARegistryFailureIsTheStoresOneLineAndExitOne)
{
    // The first element spells out its type because the type of the list is deduced from it; the
    // bare braces after it are then converted to the same type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--set", "Osd=1"}, {"--unset", "Scale"}, {"--up"}, {"--down"}}) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetRegistry(kFixture);
        // An assertion, since with the file still writable the run would succeed and the checks
        // below would fail for the wrong reason. The file stays readable, so its content can still
        // be compared.
        ASSERT_EQ(chmod(sandbox.RegistryPath().c_str(), 0444), 0);
        const ProgramRun run = sandbox.Run(args);
        ExpectRegistryRefusal(run, args[0], "");
        EXPECT_EQ(sandbox.Registry(), kFixture) << args[0];
    }
    Sandbox unparseable(SIMDEVICE);
    unparseable.SetRegistry("not a registry\n");
    ExpectRegistryRefusal(unparseable.Run({"--set", "Osd=1"}), "--set", "line 1");
    // A file that cannot be parsed must not be replaced by a new one holding only the setting;
    // whatever the user had in it is still there.
    EXPECT_EQ(unparseable.Registry(), "not a registry\n");
}

// The simulated device's state for a step: the level of each source, -1 for
// none stored, and the limits.
std::string LevelState(long battery, long power, long minimum)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n";
    // Large enough for the longest line made here: "MinBrightness" with its quotation marks, '=',
    // "dword:", eight digits and the line feed are 31 characters.
    char line[64];
    const std::pair<const char*, long> values[] = {
        {"Brightness", battery}, {"ACBrightness", power}, {"MinBrightness", minimum}};
    for (const auto& value : values)
        if (value.second >= 0) {
            // Eight hex digits with leading zeros, as the registry file writes a DWORD: 15 becomes
            // 0000000f. Both the file before a run and the one expected after it are made here, so
            // a step has to keep the order and form of the lines.
            snprintf(line, sizeof(line), "\"%s\"=dword:%08lx\n", value.first, value.second);
            text += line;
        }
    return text;
}

// The maximum is not stored in any of these cases, so the upper limit is the default 10.
struct StepCase {
    const char* option;
    Power power;
    long before;   // the level stored for the source in use
    long minimum;  // -1: not stored (1)
    long after;    // the level stored afterwards
};

TEST(HostOptions, UpAndDownStepTheSourceInUseAndStopAtTheLimits)
{
    // Each limit is tried from one level inside it and from the limit itself. With a stored
    // minimum of 3, a step down from 4 gives 3 and a step down from 3 stays there. From 15 a step
    // down gives 10 and not 14: the result is brought within the limits, however far outside the
    // stored level was.
    const StepCase cases[] = {
        {"--up", Power::kBattery, 9, -1, 10},    {"--up", Power::kBattery, 10, -1, 10},
        {"--up", Power::kMains, 5, -1, 6},       {"--up", Power::kMains, 10, -1, 10},
        {"--down", Power::kBattery, 2, -1, 1},   {"--down", Power::kBattery, 1, -1, 1},
        {"--down", Power::kMains, 4, 3, 3},      {"--down", Power::kMains, 3, 3, 3},
        {"--up", Power::kBattery, 0, -1, 1},  // below the limits: brought within them
        {"--down", Power::kBattery, 15, -1, 10},
    };
    for (const StepCase& c : cases) {
        Sandbox sandbox(SIMDEVICE);
        sandbox.SetPower(c.power);
        const bool mains = c.power == Power::kMains;
        // The other source holds 7, which no step may touch.
        const std::string before = LevelState(mains ? 7 : c.before, mains ? c.before : 7, c.minimum);
        sandbox.SetRegistry(before);
        const ProgramRun run = sandbox.Run({c.option});
        const std::string what =
            std::string(c.option) + (mains ? " on mains from " : " on battery from ") + std::to_string(c.before);
        EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ(run.out + run.err, "") << what;
        // The expected file repeats the 7 of the other source and the stored minimum, so a step
        // that wrote to the wrong source or dropped the minimum would show here.
        EXPECT_EQ(sandbox.Registry(), LevelState(mains ? 7 : c.after, mains ? c.after : 7, c.minimum)) << what;
        // At a limit too the level is set (as it is), so that the run shows
        // and announces it.
        EXPECT_NE(sandbox.Trace().find(mains ? "SetOnPower" : "SetOnBattery"), std::string::npos)
            << what << sandbox.Trace();
    }
}

// The registry is the same before each run and only the raw value differs, so the results also
// show that a step starts from what the panel shows. Here the file the panel device writes is
// checked, not the stored level.
TEST(HostOptions, UpAndDownDriveThePanelAtBothEnds)
{
    struct PanelStep {
        const char* option;
        long rawBefore;  // linear, 96000 raw steps: level L is L * 9600
        std::string fileAfter;
    };
    // 86400 is level 9, so up gives level 10, which is 96000; 19200 is level 2, so down gives
    // level 1, which is 9600. At 96000 and 9600 a step outwards writes the same number again, and
    // the panel never reaches 0.
    const PanelStep cases[] = {
        {"--up", 86400, "96000\n"},  {"--up", 96000, "96000\n"}, {"--down", 96000, "86400\n"},
        {"--down", 19200, "9600\n"}, {"--down", 9600, "9600\n"}, {"--up", 9600, "19200\n"},
    };
    for (const PanelStep& c : cases) {
        Sandbox sandbox(PANEL_DEVICE);
        sandbox.SetRegistry(kSmallState);
        const ProgramRun run = RunWithPanels(sandbox, {c.option}, c.rawBefore);
        const std::string what = std::string(c.option) + " from " + std::to_string(c.rawBefore);
        EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err, "") << what;
        // The whole file: a shorter number leaves no digits of the longer one.
        EXPECT_EQ(ReadFile(sandbox.Dir() / "backlight/intel_backlight/brightness"), c.fileAfter) << what;
    }
}

TEST(HostOptions, OnlyWordsBeginningWithTwoDashesAreTheHosts)
{
    // At the maximum, a cycle step goes to level 1: each of these is one.
    const std::vector<std::string> cycleSteps[] = {
        {"-h"}, {"up"},         {"50%"},           {"-help"}, {" --help"}, {"", "--help"}, {"-", "-version"},
        {"--"}, {"--", "--up"}, {"-t3", "--help"},  // -t3: the argument string, whatever follows
    };
    // The first word alone decides. An empty word, a lone dash, a bare "--" or a space before the
    // dashes makes the line an argument string, and a "--help" or "--up" behind it is not acted
    // on. These runs exit with 0, unlike an unknown option, which exits with 2.
    for (const std::vector<std::string>& args : cycleSteps) {
        Sandbox sandbox(SIMDEVICE);
        // The level starts at 10 so that a cycle step is visible as a change to 1. Had "--help"
        // been taken as an option, the level would still be 10.
        sandbox.SetRegistry(LevelState(10, -1, -1));
        const ProgramRun run = sandbox.Run(args);
        // The brackets keep cases apart that would look alike in a failure message: an empty word
        // followed by "--help" reads "[][--help]", and the word with a leading space reads "[
        // --help]".
        std::string what;
        for (const std::string& arg : args)
            what += "[" + arg + "]";
        EXPECT_EQ(run.exitCode, 0) << what;
        EXPECT_EQ(run.out + run.err, "") << what;
        // "-t3" sets level 3 directly instead of cycling.
        const long expected = args[0] == "-t3" ? 3 : 1;
        EXPECT_EQ(sandbox.Registry(), LevelState(expected, -1, -1)) << what;
    }
}

}  // namespace
