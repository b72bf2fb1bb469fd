// The companion's status file: what the companion writes reads back the
// same, a reader takes what it knows from a damaged or hostile text, and the
// file is read only when it is a small regular file of this user's. Whether
// a companion runs is asked of its socket.
#include "devices/panel/companion_status.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "devices/panel/companion_name.h"
#include "platform/posix/file.h"
#include "tests/support/temp_dir.h"

namespace {

// A text that may hold zero bytes.
template <size_t N>
std::string Raw(const char (&text)[N])
{
    // N counts the literal's own terminator, which is left out; zero bytes inside the text are
    // kept because the length is given.
    return std::string(text, N - 1);
}

// Fields without a parameter, such as the level and the power source, keep their defaults from
// CompanionStatus. A band of -1 goes with no reading, and a monitor count of -1 means they were
// not looked for.
CompanionStatus MakeStatus(SensorState sensor, bool reading, double value, bool vendor, int band, int monitors)
{
    CompanionStatus status;
    status.nPid = 4242;
    status.sensor = sensor;
    status.bReading = reading;
    status.dReading = value;
    status.bVendorUnit = vendor;
    status.nBand = band;
    status.nMonitors = monitors;
    return status;
}

// Appends one listed monitor and raises nListed. It does not check for room, so callers must stay
// within COMPANION_STATUS_MAX_MONITORS, and it leaves nMonitors alone, since the number found may
// be larger than the number listed.
void AddMonitor(CompanionStatus& status, int32_t level, int32_t max, const char* name)
{
    CompanionMonitor& monitor = status.aMonitors[status.nListed++];
    monitor.nLevel = level;
    monitor.nMax = max;
    snprintf(monitor.szName, sizeof(monitor.szName), "%s", name);
}

// Compares field by field so that a failure names the field, with what telling the case. Values
// behind a false flag are compared too, so a reading or power source that is not known must come
// back as its default.
void ExpectSame(const CompanionStatus& a, const CompanionStatus& b, const std::string& what)
{
    EXPECT_EQ(a.nPid, b.nPid) << what;
    EXPECT_EQ(a.sensor, b.sensor) << what;
    EXPECT_EQ(a.bReading, b.bReading) << what;
    EXPECT_DOUBLE_EQ(a.dReading, b.dReading) << what;
    EXPECT_EQ(a.bVendorUnit, b.bVendorUnit) << what;
    EXPECT_EQ(a.nBand, b.nBand) << what;
    EXPECT_EQ(a.nLevel, b.nLevel) << what;
    EXPECT_EQ(a.bPowerKnown, b.bPowerKnown) << what;
    EXPECT_EQ(a.bExternalPower, b.bExternalPower) << what;
    EXPECT_EQ(a.nMonitors, b.nMonitors) << what;
    // An assertion rather than an expectation: it leaves the helper when the counts differ, so the
    // loop does not compare entries that one side never filled.
    ASSERT_EQ(a.nListed, b.nListed) << what;
    for (int i = 0; i < a.nListed; ++i) {
        EXPECT_EQ(a.aMonitors[i].nLevel, b.aMonitors[i].nLevel) << what << " monitor " << i;
        EXPECT_EQ(a.aMonitors[i].nMax, b.aMonitors[i].nMax) << what << " monitor " << i;
        EXPECT_STREQ(a.aMonitors[i].szName, b.aMonitors[i].szName) << what << " monitor " << i;
    }
}

// Formats each status, parses the text and compares the two, then checks that a buffer too small
// yields nothing at all.
TEST(CompanionStatus, WhatIsFormattedParsesBackTheSame)
{
    CompanionStatus full = MakeStatus(SensorState::kClaimed, true, 450.25, false, 3, 2);
    AddMonitor(full, 5, 10, "bus 4 (DEL U2415)");
    // A name with UTF-8, quotes and a backslash: the format must carry these unchanged, as the
    // name is the free text at the end of its line.
    AddMonitor(full, 0, 100, "bus 7 (\xc3\xa9 \"quoted\" \\ back)");
    full.nLevel = 7;
    full.bPowerKnown = true;
    CompanionStatus battery = MakeStatus(SensorState::kOff, false, 0, false, -1, 0);
    battery.nLevel = 10000;
    battery.bPowerKnown = true;
    battery.bExternalPower = false;
    CompanionStatus external = battery;
    external.nLevel = 1;
    external.bExternalPower = true;
    // 40 monitors are found but only COMPANION_STATUS_MAX_MONITORS can be listed; the two numbers
    // have to survive separately. With names of 63 characters this is also the longest text tried,
    // and it has to fit the 4096 bytes below.
    CompanionStatus crowded = MakeStatus(SensorState::kClaimed, true, 0, false, 0, 40);
    for (int i = 0; i < COMPANION_STATUS_MAX_MONITORS; ++i)
        AddMonitor(crowded, i + 1, 10000, std::string(63, static_cast<char>('a' + i)).c_str());
    const struct {
        const char* what;
        CompanionStatus status;
    } cases[] = {
        {"sensor and monitors", full},
        {"the level last shown, on battery", battery},
        {"the level last shown, on external power", external},
        {"sensor off, nothing read, monitors not looked for", MakeStatus(SensorState::kOff, false, 0, false, -1, -1)},
        {"waiting", MakeStatus(SensorState::kWaiting, false, 0, false, -1, 0)},
        {"no sensor", MakeStatus(SensorState::kNone, false, 0, false, -1, 0)},
        {"relative reading", MakeStatus(SensorState::kClaimed, true, 37.5, true, 5, 0)},
        {"a reading below one lux", MakeStatus(SensorState::kClaimed, true, 0.000123, false, 0, 0)},
        {"every monitor listed, longest names", crowded},
    };
    for (const auto& c : cases) {
        char text[4096];
        const size_t cch = FormatCompanionStatus(c.status, text, sizeof(text));
        ASSERT_GT(cch, 0u) << c.what;
        // The returned length leaves out the terminator and must match the text, because it is
        // what the parser is given.
        EXPECT_EQ(strlen(text), cch) << c.what;
        CompanionStatus parsed;
        ASSERT_TRUE(ParseCompanionStatus(text, cch, &parsed)) << c.what << ":\n" << text;
        ExpectSame(parsed, c.status, c.what);
    }

    char small[16] = "untouched";
    // A text that does not fit is dropped whole: the result is 0 and the buffer is emptied, so no
    // half status can be written to the file.
    EXPECT_EQ(FormatCompanionStatus(full, small, sizeof(small)), 0u) << "does not fit";
    EXPECT_STREQ(small, "");
}

TEST(CompanionStatus, ParsingTakesWhatItKnowsFromHostileTexts)
{
    // What the known lines below say, whatever surrounds them.
    const std::string good = "pid 77\nsensor claimed\nreading 12 lux\nband 1\nmonitors 1\nmonitor 3 10 DEL\n";
    // In the garbage case each known word comes with a value it must refuse: band 6 and band -1
    // are out of range, 1e999 overflows a double, a maximum of 0 is no range, and extra words
    // spoil a line. The expected band -1 and pid 0 are therefore the untouched defaults. What
    // decides whether a text parses at all is its exact first line and its size.
    const struct {
        const char* what;
        std::string text;
        bool parses;
        int band;    // expected when it parses
        int listed;  // monitors listed
        long pid;
    } cases[] = {
        {"the companion's own text", "pellarin-follow 1\n" + good, true, 1, 1, 77},
        {"unknown lines and words are skipped", "pellarin-follow 1\nfuture 1 2 3\n" + good + "colour blue\nbands 9\n",
         true, 1, 1, 77},
        {"garbage lines are skipped",
         "pellarin-follow 1\nband x\nband 6\nband -1\npid 0\npid 99999999999999\nreading nan lux\n"
         "reading -3 lux\nreading 1e999 lux\nreading 5 candles\nmonitor 1\nmonitor -1 10 x\nmonitor 1 0 x\n"
         "monitor 2 10 bad\x01name\nsensor sleepy\nsensor claimed extra\nlevel 0\nlevel -3\nlevel 5 6\n"
         "power mains\npower external 1\n",
         true, -1, 0, 0},
        {"CRLF line ends", "pellarin-follow 1\r\npid 5\r\nband 2\r\n", true, 2, 0, 5},
        {"the last line cut short", "pellarin-follow 1\npid 6\nband 4", true, 4, 0, 6},
        {"a zero byte spoils its line only", Raw("pellarin-follow 1\nband 3\0 9\npid 8\n"), true, -1, 0, 8},
        {"more monitors than kept",
         "pellarin-follow 1\n" +
             [] {
                 // Called on the spot to build 100 monitor lines inside the table. Those beyond
                 // the limit are dropped without making the text fail.
                 std::string lines;
                 for (int i = 0; i < 100; ++i)
                     lines += "monitor 1 10 m" + std::to_string(i) + "\n";
                 return lines;
             }(),
         true, -1, COMPANION_STATUS_MAX_MONITORS, 0},
        {"empty", "", false, 0, 0, 0},
        {"another format", "pellarin-follow 2\n" + good, false, 0, 0, 0},
        {"no format line", good, false, 0, 0, 0},
        {"format line with more words", "pellarin-follow 1 x\n" + good, false, 0, 0, 0},
        {"binary", Raw("\0\xff\xfe pellarin-follow 1\n"), false, 0, 0, 0},
        {"too long to be a status", "pellarin-follow 1\n" + std::string(20000, '\n'), false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CompanionStatus status;
        // Also shows that a successful parse starts from defaults: where no band line is accepted,
        // the expected value is -1 and not this 99.
        status.nBand = 99;  // untouched when the text is no status
        ASSERT_EQ(ParseCompanionStatus(c.text.data(), c.text.size(), &status), c.parses) << c.what;
        if (!c.parses) {
            EXPECT_EQ(status.nBand, 99) << c.what;
            continue;
        }
        EXPECT_EQ(status.nBand, c.band) << c.what;
        EXPECT_EQ(status.nListed, c.listed) << c.what;
        EXPECT_EQ(status.nPid, c.pid) << c.what;
        EXPECT_EQ(status.nLevel, 0) << c.what << ": no level line holds a level";
        EXPECT_FALSE(status.bPowerKnown) << c.what;
    }

    CompanionStatus status;
    // The name is far longer than szName. The entry is still accepted, with the name cut so that
    // it fills the array up to the terminator.
    const std::string longName = "pellarin-follow 1\nmonitor 4 10 " + std::string(500, 'n') + "\n";
    ASSERT_TRUE(ParseCompanionStatus(longName.data(), longName.size(), &status));
    ASSERT_EQ(status.nListed, 1);
    EXPECT_EQ(strlen(status.aMonitors[0].szName), sizeof(status.aMonitors[0].szName) - 1) << "cut to fit";
}

// A runtime folder of the test's own with the companion's folder in it.
class RuntimeFolder {
public:
    // The variable is set from dir_, which is already built because it is declared first. The body
    // then makes the folder that holds the status file, as nothing in these tests runs a companion
    // that would.
    RuntimeFolder() : env_("XDG_RUNTIME_DIR", dir_.Path().c_str()) { mkdir(Folder().c_str(), 0700); }
    std::string Folder() const { return dir_ / "pellarin"; }
    std::string StatusPath() const { return Folder() + "/status"; }
    std::string SocketPath() const { return Folder() + "/follow.socket"; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

const char kStatusText[] = "pellarin-follow 1\npid 12\nsensor none\nmonitors 0\n";

// A good file is read, then each kind of unsuitable file is put in its place and must be refused.
// A relative runtime folder gives no path at all.
TEST(CompanionStatus, ReadsOnlyASmallRegularFileOfThisUsersWithoutWaiting)
{
    {
        RuntimeFolder runtime;
        CompanionStatus status;
        EXPECT_FALSE(ReadCompanionStatus(&status)) << "no file";
        WriteFile(runtime.StatusPath(), kStatusText);
        ASSERT_TRUE(ReadCompanionStatus(&status));
        EXPECT_EQ(status.nPid, 12);
        EXPECT_EQ(status.sensor, SensorState::kNone);
    }
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // careless reader would hang on that case. The link and the oversized file both hold a valid
    // status text, which shows that they are refused for what they are and not for their content.
    const struct {
        const char* what;
        void (*make)(const RuntimeFolder&);
    } refused[] = {
        {"a FIFO", [](const RuntimeFolder& r) { mkfifo(r.StatusPath().c_str(), 0600); }},
        {"a folder", [](const RuntimeFolder& r) { mkdir(r.StatusPath().c_str(), 0700); }},
        {"a link to a status",
         [](const RuntimeFolder& r) {
             WriteFile(r.Folder() + "/elsewhere", kStatusText);
             symlink((r.Folder() + "/elsewhere").c_str(), r.StatusPath().c_str());
         }},
        {"larger than a status",
         [](const RuntimeFolder& r) { WriteFile(r.StatusPath(), kStatusText + std::string(1 << 20, '\n')); }},
        {"garbage", [](const RuntimeFolder& r) { WriteFile(r.StatusPath(), std::string(3000, '\xff')); }},
    };
    for (const auto& c : refused) {
        // A new folder for each case, since every maker creates something at the same status path.
        RuntimeFolder runtime;
        c.make(runtime);
        CompanionStatus status;
        EXPECT_FALSE(ReadCompanionStatus(&status)) << c.what;
    }
    {
        ScopedEnv relative("XDG_RUNTIME_DIR", "relative/folder");
        CompanionStatus status;
        EXPECT_FALSE(ReadCompanionStatus(&status)) << "a relative runtime folder";
        char path[256];
        EXPECT_FALSE(CompanionStatusPath(path, sizeof(path)));
    }
}

// Everything on the way to the file is opened to all users, so the ownership check alone decides.
// Root reads a file owned by 65534, and a child running as 65533 must not.
TEST(CompanionStatus, AnotherUsersFileIsReadOnlyByRoot)
{
    RuntimeFolder runtime;
    WriteFile(runtime.StatusPath(), kStatusText);
    // Readable by everyone: only its owner keeps another user from it.
    chmod((runtime.Folder() + "/..").c_str(), 0755);
    chmod(runtime.Folder().c_str(), 0755);
    chmod(runtime.StatusPath().c_str(), 0644);
    // Giving a file away succeeds for root and fails for anyone else; both outcomes are asserted
    // before the rest is skipped for want of root.
    ASSERT_EQ(chown(runtime.StatusPath().c_str(), 65534, 65534), geteuid() == 0 ? 0 : -1);
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    CompanionStatus status;
    EXPECT_TRUE(ReadCompanionStatus(&status)) << "root reads any user's";
    // Another user reads only their own.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process may no longer do it. User
        // 65533 is neither root nor the file's owner.
        if (setgid(65533) != 0 || setuid(65533) != 0)
            _exit(2);
        CompanionStatus asOther;
        // Exit code 1 means the file was read and 2 that the identity could not be changed. The
        // parent accepts only 0, so a failed setup does not pass for a refusal.
        _exit(ReadCompanionStatus(&asOther) ? 1 : 0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "another user's file was read";
}

// A companion runs while its name is held (companion_name.h), whatever is
// in the runtime folder: a socket left there by one that ended says nothing.
TEST(CompanionStatus, RunningOnlyWhileItsNameIsHeld)
{
    RuntimeFolder runtime;
    EXPECT_FALSE(IsCompanionRunning()) << "no one holds it";
    EXPECT_EQ(CompanionProcess(), 0);
    {
        // Held by a block so that closing the descriptor releases the name: an abstract name
        // disappears with its last socket and leaves no file to clean up.
        const FileDescriptor sock(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address;
        const socklen_t length = CompanionNameAddress(&address);
        ASSERT_EQ(bind(sock.Get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
        // Nothing in this test accepts a connection, so the two questions below must be answered
        // without any reply from the holder.
        ASSERT_EQ(listen(sock.Get(), 4), 0);
        EXPECT_TRUE(IsCompanionRunning());
        EXPECT_EQ(CompanionProcess(), getpid());
    }
    EXPECT_FALSE(IsCompanionRunning()) << "let go when it ended";
    // Left open on purpose: even a live socket at the path in the runtime folder must not count,
    // because the question is about the abstract name alone.
    const FileDescriptor stale(socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", runtime.SocketPath().c_str());
    ASSERT_EQ(bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(IsCompanionRunning()) << "a socket in the folder is not a companion";
}

}  // namespace
