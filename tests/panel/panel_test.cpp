// The panel device's own rules over fake panel folders: level and raw value
// mapping, the limits, the escaping of outside text, and which panel is
// chosen.
#include "devices/panel/panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "devices/common/device.h"
#include "common/level_map.h"
#include "devices/common/say.h"
#include "common/scale.h"
#include "platform/core.h"
#include "tests/support/temp_dir.h"

namespace {

// One panel range and the raw value wanted for each level; raws is indexed by level, so it must
// hold eleven values.
struct MappingCase {
    int32_t maxRaw;
    std::vector<int32_t> raws;  // of levels 0..10
};

// Checks the linear mapping in both directions with 10 as the highest level, including values
// outside the range.
TEST(PanelLevels, MapOntoTheRawRangeAndBackNeverSwitchingThePanelOff)
{
    // The values are level * maxRaw / 10, rounded with halves upward: over 255, level 1 is 25.5
    // and gives 26, level 5 is 127.5 and gives 128. Over 3, level 1 is 0.3 and would round to 0,
    // which switches the panel off, so it is raised to 1.
    const MappingCase cases[] = {
        {7, {0, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7}},
        {100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {255, {0, 26, 51, 77, 102, 128, 153, 179, 204, 230, 255}},
        {96000, {0, 9600, 19200, 28800, 38400, 48000, 57600, 67200, 76800, 86400, 96000}},
        {3, {0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}},
    };
    for (const MappingCase& c : cases) {
        for (int32_t level = 0; level <= 10; ++level) {
            EXPECT_EQ(LevelToRaw(level, 10, c.maxRaw), c.raws[level]) << "level " << level << " of " << c.maxRaw;
            if (level >= 1) {
                EXPECT_GE(LevelToRaw(level, 10, c.maxRaw), 1);
            }
        }
        // A level's own raw value reads back as that level wherever the
        // raw range can tell levels apart.
        for (int32_t level = 1; level <= 10 && c.maxRaw >= 10; ++level) {
            // Left out for ranges below 10, where several levels share one raw value: over 7,
            // levels 1 and 2 are both 1, so no way back can restore both.
            EXPECT_EQ(RawToLevel(c.raws[level], 10, c.maxRaw), level) << c.maxRaw;
        }
        EXPECT_EQ(LevelToRaw(11, 10, c.maxRaw), c.maxRaw) << "above the maximum: the panel's maximum";
    }
    // Raw values between levels read as the nearest, a tie upward.
    EXPECT_EQ(RawToLevel(70000, 10, 96000), 7);
    EXPECT_EQ(RawToLevel(52800, 10, 96000), 6);  // 5.5: the tie goes up
    // One raw step below the tie is 5.4999 and goes down, which fixes the rounding point exactly.
    EXPECT_EQ(RawToLevel(52799, 10, 96000), 5);
    EXPECT_EQ(RawToLevel(13, 10, 255), 1);  // 0.51
    // A raw value above the panel's maximum reads as the highest level rather than as level 12.
    EXPECT_EQ(RawToLevel(300, 10, 255), 10);
    EXPECT_EQ(RawToLevel(0, 10, 255), 0) << "only a dark panel reads as level 0";
}

// The two promises that keep a screen usable, tried over ranges from 1 to 96000 and with highest
// levels that make no sense.
TEST(PanelLevels, ALitScreenIsNeverLevelZeroAndLevelOneOrMoreNeverSwitchesItOff)
{
    for (int32_t maxRaw : {1, 3, 7, 255, 96000}) {
        // Small ranges are tried value by value; the large one is sampled in steps of 997 to keep
        // the test short.
        for (int32_t raw = 1; raw <= maxRaw; raw += maxRaw > 1000 ? 997 : 1)
            EXPECT_GE(RawToLevel(raw, 10, maxRaw), 1) << raw << " of " << maxRaw;
    }
    // 3000 of 96000 is 0.31 of a level and would round to 0, but 0 is kept for a dark panel.
    EXPECT_EQ(RawToLevel(3000, 10, 96000), 1) << "a low raw value is level 1, not 0";
    EXPECT_EQ(RawToLevel(1, 10, 255), 1);
    // Whatever the limits say, level 1 or more lights the screen.
    for (int32_t maxLevel : {0, -1, INT32_MIN, 1, INT32_MAX}) {
        // Level and limit may both be INT32_MAX, so their products with the raw range go far
        // beyond 32 bits. The result still has to lie between 1 and the panel's maximum.
        for (int32_t level : {1, 2, 10, INT32_MAX}) {
            EXPECT_GE(LevelToRaw(level, maxLevel, 96000), 1) << level << " of " << maxLevel;
            EXPECT_LE(LevelToRaw(level, maxLevel, 96000), 96000) << level << " of " << maxLevel;
        }
    }
    // With a highest level of 0, level 1 counts as above the maximum and gives the full raw value;
    // nothing may be divided by that 0.
    EXPECT_EQ(LevelToRaw(1, 0, 96000), 96000);
}

TEST(OutsideText, ControlCharactersAreEscapedSoALineStaysOneLine)
{
    // The C1 control U+009B is two bytes in UTF-8 and both are escaped, while an accented letter
    // made of two bytes passes unchanged. Its literal is split before "2J" because a hex escape
    // takes every hex digit that follows and would swallow the 2.
    const std::pair<const char*, const char*> cases[] = {
        {"intel_backlight", "intel_backlight"},
        {"a\nb", "a\\nb"},
        {"tab\there\r", "tab\\there\\r"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"C1 \xc2\x9b"
         "2J",
         "C1 \\xc2\\x9b2J"},
        {"UTF-8 \xc3\xa9 stays", "UTF-8 \xc3\xa9 stays"},
    };
    for (const auto& c : cases) {
        char escaped[64];
        EXPECT_STREQ(EscapeControls(c.first, escaped, sizeof(escaped)), c.second);
    }
    char small[4];
    // The escape for the newline needs two characters, and with "ab" and the terminator that makes
    // five bytes. Only four are there, so the text ends before the escape.
    EXPECT_STREQ(EscapeControls("ab\ncd", small, sizeof(small)), "ab") << "cut short, never mid-escape";
    testing::internal::CaptureStderr();
    // The newline inside the argument is escaped and the one that ends the line is added by
    // DeviceSay, so callers give a format without it.
    DeviceSay("pellarin: %s: %d", "two\nlines", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pellarin: two\\nlines: 5\n");
}

// Like MappingCase but with the scale as well; raws again holds eleven values indexed by level.
struct ScaleCase {
    Scale scale;
    int32_t maxRaw;
    std::vector<int32_t> raws;  // of levels 0..10
};

// Both mappings over common panels: the raw value of every level, and every
// raw value read back as the level whose raw value is nearest, ties upward,
// never 0 for a lit screen.
TEST(PanelScale, MapsEachLevelAndReadsBackEveryRawValue)
{
    // The two scales meet at both ends and differ between them: over 100, level 5 is 50 linearly
    // and 18 perceptually. Over 7 the perceptual levels 1 to 5 all give raw value 1, which is why
    // the reading back below is judged by raw value and not by level.
    const ScaleCase cases[] = {
        {Scale::kLinear, 7, {0, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7}},
        {Scale::kLinear, 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {Scale::kLinear, 255, {0, 26, 51, 77, 102, 128, 153, 179, 204, 230, 255}},
        {Scale::kLinear, 96000, {0, 9600, 19200, 28800, 38400, 48000, 57600, 67200, 76800, 86400, 96000}},
        {Scale::kPerceptual, 7, {0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 7}},
        {Scale::kPerceptual, 100, {0, 1, 3, 6, 11, 18, 28, 41, 57, 76, 100}},
        {Scale::kPerceptual, 255, {0, 3, 8, 16, 29, 47, 72, 104, 145, 195, 255}},
        {Scale::kPerceptual, 96000, {0, 1081, 2869, 5986, 10801, 17682, 26998, 39119, 54414, 73251, 96000}},
    };
    for (const ScaleCase& c : cases) {
        const std::string what =
            std::string(c.scale == Scale::kLinear ? "linear" : "perceptual") + " over " + std::to_string(c.maxRaw);
        for (int32_t level = 0; level <= 10; ++level)
            EXPECT_EQ(ScaleLevelToRaw(c.scale, level, 10, c.maxRaw), c.raws[level]) << what << ", level " << level;
        EXPECT_EQ(ScaleLevelToRaw(c.scale, 11, 10, c.maxRaw), c.maxRaw) << what;
        // The level read for the raw value before, kept to check that a brighter panel never reads
        // as a lower level.
        int32_t previous = 0;
        // Runs one past the maximum so that the clipping of too large a value is covered too.
        for (int32_t raw = 0; raw <= c.maxRaw + 1; ++raw) {
            // The raw value nearest to it among the levels', a tie going to
            // the higher; levels that share a raw value may read as any of them.
            const int32_t clipped = std::min(raw, c.maxRaw);
            // Starts at level 0's raw value. The loop goes upward and compares with <=, so the
            // higher of two equally near values wins: over 100 linearly, raw 15 is 5 away from
            // both 10 and 20 and ends at 20.
            int32_t nearestRaw = 0;
            for (int32_t level = 1; level <= 10; ++level)
                if (std::abs(c.raws[level] - clipped) <= std::abs(nearestRaw - clipped))
                    nearestRaw = c.raws[level];
            const int32_t level = ScaleRawToLevel(c.scale, raw, 10, c.maxRaw);
            // Must come before the level is used as an index into raws.
            ASSERT_TRUE(level >= 0 && level <= 10) << what << ", raw " << raw;
            // The exception to the nearest value: 3000 of 96000 on the linear scale is nearer to 0
            // than to 9600, yet it has to read as level 1.
            if (raw >= 1 && nearestRaw == 0) {
                ASSERT_EQ(level, 1) << what << ", raw " << raw << ": a lit screen shows a level";
            } else {
                ASSERT_EQ(c.raws[level], nearestRaw) << what << ", raw " << raw;
            }
            ASSERT_TRUE(raw == 0 || level >= 1) << what << ", raw " << raw;
            ASSERT_GE(level, previous) << what << ", raw " << raw;
            previous = level;
        }
    }
    EXPECT_EQ(ScaleLevelToRaw(Scale::kPerceptual, 1, 100, 255), 1) << "level 1 is never 0";
    Scale scale = Scale::kLinear;
    // The name is matched without regard to case but as a whole, so a longer word that begins with
    // it is refused.
    EXPECT_TRUE(ParseScale("Perceptual", &scale));
    EXPECT_EQ(scale, Scale::kPerceptual);
    EXPECT_FALSE(ParseScale("perceptually", &scale));
    EXPECT_FALSE(ParseScale("", &scale));
}

// A fake /sys/class/backlight and a registry in a temporary folder.
class PanelChoice : public testing::Test {
protected:
    // Both variables are set from strings that are members too, which works because dir_, the
    // strings and the variables are declared in that order. The registry file is not created, so a
    // test starts with no stored values. ForgetPanel drops a choice left over from an earlier
    // test.
    PanelChoice()
        : backlight_(dir_ / "backlight"),
          registry_(dir_ / "registry.reg"),
          backlightEnv_("PELLARIN_BACKLIGHT", backlight_.c_str()),
          registryEnv_("PELLARIN_REGISTRY", registry_.c_str())
    {
        mkdir(backlight_.c_str(), 0755);
        ForgetPanel();
    }
    // The body of a destructor runs before the members go, so the registry is released while its
    // folder and variable still exist.
    ~PanelChoice() override { DeviceReleaseKey(); }

    // Builds the files of one fake panel. A null type leaves the type file out, and maxRaw is text
    // so that a range of "0" can be written too.
    void AddPanel(const std::string& name, const char* type, const char* maxRaw = "100")
    {
        const std::string folder = backlight_ + "/" + name;
        mkdir(folder.c_str(), 0755);
        WriteFile(folder + "/max_brightness", std::string(maxRaw) + "\n");
        WriteFile(folder + "/brightness", "50\n");
        if (type != nullptr)
            WriteFile(folder + "/type", std::string(type) + "\n");
    }

    // Forgets the chosen panel and releases the registry before asking, so that FindPanel looks at
    // the folder and registry as they are now. Tests also call it just for that effect after
    // changing files.
    std::string Chosen()
    {
        ForgetPanel();
        DeviceReleaseKey();
        const char* panel = FindPanel();
        return panel != nullptr ? panel : "(none)";
    }

    TempDir dir_;
    std::string backlight_, registry_;
    ScopedEnv backlightEnv_, registryEnv_;
};

// Panels are added one at a time so that each new one must win or lose for a known reason:
// firmware comes before platform and platform before raw, and within one type the first name in
// order wins. A Panel value in the registry overrides all of this.
TEST_F(PanelChoice, ByTypeThenByNameUnlessTheRegistryNamesOne)
{
    EXPECT_EQ(Chosen(), "(none)");
    AddPanel("zz_raw", "raw");
    EXPECT_EQ(Chosen(), "zz_raw");
    // The later name is created first, so the result cannot come from the order of creation.
    AddPanel("b_platform", "platform");
    AddPanel("a_platform", "platform");
    EXPECT_EQ(Chosen(), "a_platform");
    AddPanel("z_firmware", "firmware");
    EXPECT_EQ(Chosen(), "z_firmware");
    AddPanel("broken", "firmware", "0");  // no range: not a panel
    AddPanel("notype", nullptr);
    EXPECT_EQ(Chosen(), "z_firmware");

    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Panel\"=\"zz_raw\"\n\n");
    EXPECT_EQ(Chosen(), "zz_raw");
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Panel\"=\"gone\"\n\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Chosen(), "(none)") << "a named panel that is absent is not replaced by another";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no backlight \"gone\" in " + backlight_), std::string::npos);
    // This path would lead to the real folder of zz_raw, so the refusal is due to the form of the
    // value and not to a missing panel.
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Panel\"=\"../backlight/zz_raw\"\n\n");
    EXPECT_EQ(Chosen(), "(none)") << "a name, not a path";
}

// The registry lines to store, the limits that CheckedLimits should give for them, and whether a
// line is printed about it.
struct LimitsCase {
    const char* values;  // registry lines
    DeviceLimits checked;
    bool said;
};

TEST_F(PanelChoice, LimitsThatMakeNoSenseGiveWayToTheDefaultsWithOneLine)
{
    // Hexadecimal 14 is 20 and 2710 is 10000, the highest maximum accepted; 2711 is one more and
    // is refused. Equal limits are allowed, missing ones take their defaults silently, and
    // ffffffff counts as out of range. When one limit is wrong or the two are crossed, both go
    // back to 1 and 10, not just the bad one.
    const LimitsCase cases[] = {
        {"", {1, 10}, false},
        {"\"MinBrightness\"=dword:00000002\n\"MaxBrightness\"=dword:00000014\n", {2, 20}, false},
        {"\"MinBrightness\"=dword:00000005\n\"MaxBrightness\"=dword:00000005\n", {5, 5}, false},
        {"\"MaxBrightness\"=dword:00002710\n", {1, 10000}, false},
        {"\"MaxBrightness\"=dword:00000000\n", {1, 10}, true},
        {"\"MaxBrightness\"=dword:ffffffff\n", {1, 10}, true},
        {"\"MaxBrightness\"=dword:00002711\n", {1, 10}, true},
        {"\"MinBrightness\"=dword:00000000\n", {1, 10}, true},
        {"\"MinBrightness\"=dword:ffffffff\n", {1, 10}, true},
        {"\"MinBrightness\"=dword:00000005\n\"MaxBrightness\"=dword:00000003\n", {1, 10}, true},
    };
    for (const LimitsCase& c : cases) {
        WriteFile(registry_, std::string("Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n") +
                                 c.values + "\n");
        // Ends the hold on the registry so that the file just written is read, and so that the
        // message may be given again for this case.
        DeviceReleaseKey();
        testing::internal::CaptureStderr();
        const DeviceLimits checked = CheckedLimits();
        // The second call must add no second line; the count of newlines below checks that.
        CheckedLimits();  // once per hold of the registry
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(checked.nMin, c.checked.nMin) << c.values;
        EXPECT_EQ(checked.nMax, c.checked.nMax) << c.values;
        EXPECT_EQ(said.empty(), !c.said) << c.values << said;
        if (c.said) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find("make no sense"), std::string::npos) << said;
            EXPECT_NE(said.find("levels 1 to 10 are used"), std::string::npos) << said;
        }
        EXPECT_EQ(ClampLevel(-1, checked), checked.nMin) << "a stored ffffffff is the lowest level";
        EXPECT_EQ(ClampLevel(INT32_MAX, checked), checked.nMax);
    }
    // The simulated device reports its limits as stored, sense or not.
    const DeviceLimits stored = StoredLimits();
    // These are the crossed limits that the last case of the table left in the registry file.
    EXPECT_EQ(stored.nMin, 5);
    EXPECT_EQ(stored.nMax, 3);
}

// Each unusable Panel value must give its own message and choose no panel, and a name holding
// control characters is escaped in the message.
TEST_F(PanelChoice, APanelValueThatCannotNameAPanelIsSaidAndNothingIsDriven)
{
    // A usable panel is present throughout, so a fall back to choosing by type would show up at
    // once.
    AddPanel("intel_backlight", "raw");
    const std::pair<std::string, std::string> cases[] = {
        {"dword:00000001", "pellarin: the registry value Panel cannot name a backlight: it is not text\n"},
        {"hex:69,6e,74", "pellarin: the registry value Panel cannot name a backlight: it is not text\n"},
        {"\"" + std::string(256, 'a') + "\"",
         "pellarin: the registry value Panel cannot name a backlight: it is too long\n"},
        {"\"intel_backlight\xc3\xa9\"",
         "pellarin: the registry value Panel cannot name a backlight: it is not ASCII\n"},
        {"\"\"", "pellarin: no backlight \"\" in " + backlight_ + " (the registry value Panel names it)\n"},
        {"\"a\x1b[2Jb\"",
         "pellarin: no backlight \"a\\x1b[2Jb\" in " + backlight_ + " (the registry value Panel names it)\n"},
    };
    for (const auto& c : cases) {
        WriteFile(registry_,
                  "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
                  "\"Panel\"=" +
                      c.first + "\n\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Chosen(), "(none)") << c.first;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second) << c.first;
    }
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Panel\"=\"" +
                  std::string(255, 'a') + "\"\n\n");
    // With the refused 256 characters above, this fixes the limit at 255, which is also the
    // longest name a folder can have on common Linux file systems.
    AddPanel(std::string(255, 'a'), "raw");
    EXPECT_EQ(Chosen(), std::string(255, 'a')) << "a name of 255 characters is a name";
}

TEST_F(PanelChoice, NoPanelSaysWhereItLooked)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(Chosen(), "(none)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pellarin: no backlight found in " + backlight_ + "\n");
}

// The registry value Scale chooses the mapping; without it, a panel whose
// raw steps are linear in light is spread perceptually, any other linearly.
TEST_F(PanelChoice, TheScaleComesFromTheRegistryElseFromThePanel)
{
    // A range of 255 tells the scales apart at level 1: 26 is linear and 3 is perceptual.
    AddPanel("panel", "raw", "255");
    const std::string scaleFile = backlight_ + "/panel/scale";
    // A valid registry value wins over what the panel says, as with linear over linear giving 26.
    // The value "nonsense" is passed over and the panel's own scale decides, giving 3.
    struct {
        const char* value;  // null: absent
        const char* panelScale;
        const char* raw;  // level 1 of 10
    } const cases[] = {
        {nullptr, nullptr, "26\n"},       {nullptr, "linear", "3\n"},    {nullptr, "non-linear", "26\n"},
        {nullptr, "unknown", "26\n"},     {"linear", "linear", "26\n"},  {"perceptual", nullptr, "3\n"},
        {"PERCEPTUAL", "unknown", "3\n"}, {"nonsense", "linear", "3\n"},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.value ? c.value : "(none)") + "/" + (c.panelScale ? c.panelScale : "(none)");
        // Removes the file left by the pass before, so that a case without a panel scale really
        // has none.
        unlink(scaleFile.c_str());
        // Emptied so that the value compared below can only have been written by ShowLevel.
        WriteFile(backlight_ + "/panel/brightness", "");
        if (c.panelScale != nullptr)
            WriteFile(scaleFile, std::string(c.panelScale) + "\n");
        WriteFile(registry_, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n" +
                                 (c.value ? "\"Scale\"=\"" + std::string(c.value) + "\"\n" : std::string()) + "\n");
        // Needed in each pass and not just as a check: it drops the panel and registry state of
        // the pass before, which would carry the old scale.
        ASSERT_EQ(Chosen(), "panel");
        const char* panel = FindPanel();
        EXPECT_TRUE(ShowLevel(panel, 1)) << what;
        EXPECT_EQ(ReadFile(backlight_ + "/panel/brightness"), c.raw) << what;
        int32_t level = 0;
        EXPECT_TRUE(ReadShownLevel(panel, &level));
        EXPECT_EQ(level, 1) << what;
    }
}

// The device's two operations, on the power source in use and on the other.
TEST_F(PanelChoice, GettersAndSettersOnTheSourceInUseAndOnTheOther)
{
    AddPanel("panel", "raw", "96000");
    WriteFile(backlight_ + "/panel/brightness", "48000\n");  // level 5 of 10
    const std::string power = dir_ / "power";
    mkdir(power.c_str(), 0755);
    mkdir((power + "/AC").c_str(), 0755);
    WriteFile(power + "/AC/type", "Mains\n");
    WriteFile(power + "/AC/online", "1\n");
    ScopedEnv powerEnv("PELLARIN_POWER_SUPPLY", power.c_str());
    // Reading the power status while the fake supply is online makes external power the source in
    // use. From here on, true means the source in use and false the other one.
    uint8_t record[CORE_POWER_STATUS_SIZE] = {};
    ASSERT_EQ(CoreGetSystemPowerStatusEx2(record, sizeof(record), 1), 1);  // the program's reading: mains
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Brightness\"=dword:00000003\n\n");
    // Called for its effect: the registry and panel just written are looked at afresh.
    Chosen();

    // A value no getter should return, so an answer that was never written would show.
    int32_t level = -1;
    EXPECT_EQ(DeviceGetLevel(true, &level), 1);
    EXPECT_EQ(level, 5) << "the source in use reads the panel";
    EXPECT_EQ(DeviceGetLevel(false, &level), 1);
    EXPECT_EQ(level, 3) << "the other source reads its stored level";

    EXPECT_EQ(DeviceSetLevel(false, 2), 1);
    EXPECT_EQ(ReadFile(backlight_ + "/panel/brightness"), "48000\n") << "the other source is only stored";
    EXPECT_EQ(DeviceSetLevel(true, 10), 1);
    EXPECT_EQ(ReadFile(backlight_ + "/panel/brightness"), "96000\n");
    // The registry is let go before its file is read, so that the check sees what was stored and
    // not the text from before.
    DeviceReleaseKey();
    const std::string stored = ReadFile(registry_);
    // Level 2 was set for battery, which is stored as Brightness, and level 10 for external power,
    // which is stored as ACBrightness in hexadecimal.
    EXPECT_NE(stored.find("\"Brightness\"=dword:00000002"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"ACBrightness\"=dword:0000000a"), std::string::npos) << stored;

    // Never stored: the other source reads what the panel shows.
    WriteFile(registry_, "Windows Registry Editor Version 5.00\n\n");
    WriteFile(backlight_ + "/panel/brightness", "67200\n");
    EXPECT_EQ(DeviceGetLevel(false, &level), 1);
    // 67200 of 96000 is exactly 7 of 10.
    EXPECT_EQ(level, 7);

    // Without a panel, while the monitors are driven (a desktop), the source
    // in use answers its stored level, the maximum when none is stored, and
    // a setter stores; with Monitors 0 the operations that need a panel fail
    // and leave the output.
    ASSERT_EQ(system(("rm -rf '" + backlight_ + "/panel'").c_str()), 0);
    // The panel found earlier no longer exists, so the choice has to be made again before the
    // device is asked.
    Chosen();
    level = -1;
    EXPECT_EQ(DeviceGetLevel(true, &level), 1);
    // Neither a panel nor a stored value is left, so this is the default maximum.
    EXPECT_EQ(level, 10);
    EXPECT_EQ(DeviceSetLevel(true, 3), 1);
    EXPECT_EQ(DeviceGetLevel(true, &level), 1);
    EXPECT_EQ(level, 3);
    // Lets go of the registry before its file is replaced, so that the level 3 just stored is not
    // kept in use or written over the new text.
    DeviceReleaseKey();
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
              "\"Monitors\"=dword:00000000\n\n");
    // Keeps the messages of the failing calls out of the test's output; their text is not checked
    // here.
    testing::internal::CaptureStderr();
    Chosen();
    level = -1;
    EXPECT_EQ(DeviceGetLevel(true, &level), 0);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(DeviceSetLevel(true, 10), 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace
