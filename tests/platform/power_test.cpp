// The power status from a power-supply folder.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "platform/core.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test builds a folder of fake supplies in a temporary directory, one subfolder per supply
// with its "type" and "online" files, and points PELLARIN_POWER_SUPPLY at it. The status call then
// fills a record, whose first byte is compared with the expected line status: 1 for external
// power, 0 for battery. The variable has to be set before the call and stay set during it, so the
// ScopedEnv lives in the same scope as the reading.
struct Supply {
    std::string name, type, online;
};

struct PowerCase {
    const char* description;
    std::vector<Supply> supplies;
    uint8_t acLineStatus;
};

// The call's result is dropped and the record starts as zeros, so 0 can also mean that nothing was
// written.
uint8_t ReadAcLineStatus()
{
    uint8_t record[CORE_POWER_STATUS_SIZE] = {};
    CoreGetSystemPowerStatusEx2(record, sizeof(record), 1);
    return record[0];
}

TEST(PowerStatus, ExternalWhenMainsOrUsbIsOnlineOrThereIsNoBattery)
{
    // A line end after the text is accepted, but "10" and "yes" are not online, and a battery's
    // own "1" never counts as external power.
    const PowerCase cases[] = {
        {"laptop on mains", {{"AC", "Mains", "1\n"}, {"BAT0", "Battery", "0\n"}}, 1},
        {"laptop on battery", {{"AC", "Mains", "0\n"}, {"BAT0", "Battery", "0\n"}}, 0},
        {"charging over USB", {{"usb", "USB", "1\n"}, {"BAT0", "Battery\n", "0"}}, 1},
        {"USB-C charger", {{"ucsi", "USB_C", "1"}, {"BAT0", "Battery", ""}}, 1},
        {"battery only", {{"BAT0", "Battery", "1"}}, 0},
        {"desktop", {}, 1},
        {"a UPS is not a battery of ours", {{"ups", "UPS", "1"}}, 1},
        {"garbage", {{"AC", "\x01\x02garbage", "yes"}, {"BAT0", "Battery", "1"}}, 0},
        {"online not exactly 1", {{"AC", "Mains", "10"}, {"BAT0", "Battery", "1"}}, 0},
    };
    for (const PowerCase& c : cases) {
        TempDir dir;
        for (const Supply& s : c.supplies) {
            mkdir((dir / s.name).c_str(), 0755);
            WriteFile(dir / s.name + "/type", s.type);
            WriteFile(dir / s.name + "/online", s.online);
        }
        ScopedEnv env("PELLARIN_POWER_SUPPLY", dir.Path().c_str());
        EXPECT_EQ(ReadAcLineStatus(), c.acLineStatus) << c.description;
    }
}

TEST(PowerStatus, AFolderThatCannotBeReadIsAFailedReadingThatLeavesTheRecord)
{
    TempDir dir;
    WriteFile(dir / "a-file", "not a folder");
    for (const std::string& folder : {std::string("/nonexistent/power_supply"), dir / "a-file"}) {
        ScopedEnv env("PELLARIN_POWER_SUPPLY", folder.c_str());
        uint8_t record[CORE_POWER_STATUS_SIZE];
        // The fill differs from both 0 and 1, so any write to the first byte shows.
        memset(record, 0xAB, sizeof(record));
        EXPECT_EQ(CoreGetSystemPowerStatusEx2(record, sizeof(record), 1), 0) << folder;
        EXPECT_EQ(record[0], 0xAB) << folder;
    }
}

TEST(PowerStatus, ASupplyWithoutReadableFilesIsSkipped)
{
    TempDir dir;
    mkdir((dir / "AC").c_str(), 0755);  // no type, no online
    mkdir((dir / "BAT0").c_str(), 0755);
    WriteFile(dir / "BAT0/type", "Battery");
    ScopedEnv env("PELLARIN_POWER_SUPPLY", dir.Path().c_str());
    // Only BAT0 is recognised. Without it the answer would be 1, as for a desktop.
    EXPECT_EQ(ReadAcLineStatus(), 0);
}

TEST(PowerStatus, FifosWhereFilesBelongAreSkippedWithoutWaiting)
{
    TempDir dir;
    mkdir((dir / "AC").c_str(), 0755);
    mkfifo((dir / "AC/type").c_str(), 0600);  // opening it to read would wait for a writer
    mkdir((dir / "BAT0").c_str(), 0755);
    WriteFile(dir / "BAT0/type", "Battery");
    mkdir((dir / "USB").c_str(), 0755);
    WriteFile(dir / "USB/type", "USB");
    mkfifo((dir / "USB/online").c_str(), 0600);
    ScopedEnv env("PELLARIN_POWER_SUPPLY", dir.Path().c_str());
    EXPECT_EQ(ReadAcLineStatus(), 0);
}

}  // namespace
