// What a run tells the companion and how the companion hears it: the
// announcement's text and place (devices/panel/announce.h), and RunChannel
// (follow/run_channel.h) over a real socket in a temporary runtime folder;
// and the companion's one-per-user name (follow/companion_lock.h).
#include "follow/run_channel.h"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "devices/panel/announce.h"
#include "devices/panel/companion_name.h"
#include "devices/panel/companion_status.h"
#include "follow/companion_lock.h"
#include "tests/support/temp_dir.h"

namespace {

// Each pair goes through FormatAnnouncement and back through ParseAnnouncement; after that the
// exact text and the refusal of a short buffer are fixed.
TEST(Announcement, FormatAndParseAgree)
{
    // The level's extremes are here for length as well as value: "pellarin 1 external " is 20
    // characters, INT32_MIN adds 11 and the newline 1, so 32 characters plus the terminator must
    // fit the buffer sized from ANNOUNCEMENT_MAX_CHARS.
    const std::pair<bool, int32_t> cases[] = {{true, 1}, {false, 10}, {true, INT32_MIN}, {false, INT32_MAX}};
    for (const auto& [external, level] : cases) {
        char text[ANNOUNCEMENT_MAX_CHARS + 1];
        const size_t length = FormatAnnouncement(external, level, text, sizeof(text));
        ASSERT_NE(length, 0u) << level;
        // Starts as the opposite of the expected answer, and the level as 0, which no case uses,
        // so a parser that returned true without writing its outputs would be caught.
        bool parsedExternal = !external;
        int32_t parsedLevel = 0;
        EXPECT_TRUE(ParseAnnouncement(text, length, &parsedExternal, &parsedLevel)) << text;
        EXPECT_EQ(parsedExternal, external);
        EXPECT_EQ(parsedLevel, level);
    }
    char text[32];
    // The length counts the newline but not the terminator: 20 characters up to the level, one
    // digit, one newline.
    EXPECT_EQ(FormatAnnouncement(true, 7, text, sizeof(text)), 22u);
    EXPECT_STREQ(text, "pellarin 1 external 7\n");
    // This text needs 21 characters and a terminator. In 10 bytes the result is 0 and an empty
    // string, not a cut message that a caller might send by mistake.
    EXPECT_EQ(FormatAnnouncement(false, 7, text, 10), 0u) << "too small a buffer";
    EXPECT_STREQ(text, "");
}

// The format is strict: one exact spelling, single spaces, a plain decimal level within int32_t
// and exactly one newline at the end. A sender that changes any of these is not heard.
TEST(Announcement, AnythingElseIsRefused)
{
    // The two numbers of ten digits lie one beyond INT32_MAX and INT32_MIN. The level 00000000005
    // has a small value but too many digits. The two texts with a zero byte are built with an
    // explicit length of 22, because a std::string made from a bare literal would end at the zero
    // and test something else.
    const std::string refused[] = {
        "",
        "pellarin 1 external 5",
        "pellarin 1 external 5\n\n",
        "pellarin 1 external 5\r\n",
        "pellarin 2 external 5\n",
        "PELLARIN 1 external 5\n",
        "pellarin 1 mains 5\n",
        "pellarin 1 externalbattery 5\n",
        "pellarin 1 external  5\n",
        "pellarin 1 external +5\n",
        "pellarin 1 external -\n",
        "pellarin 1 external \n",
        "pellarin 1 external 5x\n",
        "pellarin 1 external 0x5\n",
        "pellarin 1 external 2147483648\n",
        "pellarin 1 battery -2147483649\n",
        "pellarin 1 battery 00000000005\n",
        "pellarin 1 battery 99999999999999999999\n",
        std::string("pellarin 1 battery 5\0\n", 22),
        std::string("pellarin 1 battery\0 5\n", 22),
        "pellarin 1 battery 5\n" + std::string(100, ' '),
    };
    for (const std::string& text : refused) {
        bool external = true;
        int32_t level = 42;
        // Passed with its size, so that zero bytes inside the text reach the parser instead of
        // ending it.
        EXPECT_FALSE(ParseAnnouncement(text.data(), text.size(), &external, &level)) << text;
        EXPECT_TRUE(external);
        EXPECT_EQ(level, 42) << "untouched";
    }
}

// AnnouncePath is asked with various runtime folders and buffer sizes. A path that is relative, or
// that fits either the buffer or a socket address but not both, must give no answer.
TEST(Announcement, ItsPlaceIsInTheAbsoluteRuntimeFolder)
{
    // 101 characters, and "/pellarin/follow.socket" adds 23. The 124 would fit the buffer of 200
    // given below but not the 108 bytes of sun_path on Linux, so the refusal can come only from
    // the address limit.
    const std::string tooLong = "/" + std::string(100, 'r');
    struct PathCase {
        const char* runtime;  // null: unset
        size_t bufferSize;
        const char* path;  // null: none
    } const cases[] = {
        {"/run/user/1000", 108, "/run/user/1000/pellarin/follow.socket"},
        {nullptr, 108, nullptr},
        {"", 108, nullptr},
        {"run/user/1000", 108, nullptr},
        {tooLong.c_str(), 200, nullptr},  // longer than a socket's address
        {"/run/user/1000", 20, nullptr},
    };
    for (const PathCase& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        char path[200] = "untouched";
        const bool found = AnnouncePath(path, c.bufferSize);
        EXPECT_EQ(found, c.path != nullptr) << (c.runtime ? c.runtime : "(unset)");
        // The text is compared when a path was both found and expected; a disagreement about that
        // has already been reported by the check before.
        if (found && c.path != nullptr) {
            EXPECT_STREQ(path, c.path);
        }
    }
}

// A private runtime folder for one test, set as XDG_RUNTIME_DIR.
class RunChannelTest : public ::testing::Test {
protected:
    // The fixture makes the parent folder only. This one appears when RunChannel::Open succeeds,
    // and it stays after the channel is gone.
    std::string Folder() const { return dir_ / "pellarin"; }
    std::string Socket() const { return Folder() + "/follow.socket"; }

    // Collects what Drain delivers, in order of arrival. The lambda captures nothing so that it
    // converts to a plain function pointer; the list travels through the context argument instead,
    // and the cast in the lambda must name exactly the type of heard.
    static std::vector<std::pair<bool, int32_t>> Heard(RunChannel& channel)
    {
        std::vector<std::pair<bool, int32_t>> heard;
        channel.Drain(
            [](void* context, bool external, int32_t level) {
                static_cast<std::vector<std::pair<bool, int32_t>>*>(context)->emplace_back(external, level);
            },
            &heard);
        return heard;
    }

    // Sends raw bytes to the socket.
    void Send(const std::string& text) const
    {
        // Goes around AnnounceLevel so that texts it would not produce can be sent. The socket is
        // left unbound, and an empty text still goes out as a datagram of zero length.
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", Socket().c_str());
        EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  static_cast<ssize_t>(text.size()));
        close(fd);
    }

    // Must stay declared before runtime_, whose initialiser reads its path. Members are built in
    // this order and destroyed in reverse, so the folder outlives the variable that points to it.
    TempDir dir_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.Path().c_str()};
};

TEST_F(RunChannelTest, HearsWhatRunsAnnounceAndDropsTheRest)
{
    RunChannel channel;
    ASSERT_EQ(channel.Open(), RunChannelState::kOpen);
    struct stat st;
    ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also carries. Mode 0700 keeps other
    // users from reaching the socket by its path.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Heard(channel).empty()) << "nothing pending: answers at once";

    // Both are sent before anything is drained: messages wait in the socket, and one Drain hands
    // over all of them in the order sent.
    AnnounceLevel(true, 7);
    AnnounceLevel(false, 3);
    EXPECT_EQ(Heard(channel), (std::vector<std::pair<bool, int32_t>>{{true, 7}, {false, 3}}));

    testing::internal::CaptureStderr();
    // Three malformed messages: one without its newline, one that begins with a complete valid
    // announcement but runs on for 4000 more bytes, and an empty one. The second must not be heard
    // as level 5 merely because its first 22 bytes would parse, and the third must not be taken
    // for the end of the queue.
    Send("pellarin 1 external 5");
    Send("pellarin 1 external 5\n" + std::string(4000, 'x'));
    Send("");
    AnnounceLevel(false, 9);
    EXPECT_EQ(Heard(channel), (std::vector<std::pair<bool, int32_t>>{{false, 9}}));
    // Three messages were dropped but the line appears once, so a flood of bad messages does not
    // become a flood of output within one Drain.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pellarin-follow: a malformed message from a run was dropped\n");
}

TEST_F(RunChannelTest, ItsSocketGoesWithItAndAStaleOneIsReplaced)
{
    {
        // Lives in a block of its own so that its destructor has run before the check that the
        // socket file is gone.
        RunChannel first;
        ASSERT_EQ(first.Open(), RunChannelState::kOpen);
        AnnounceLevel(true, 4);
        EXPECT_EQ(Heard(first), (std::vector<std::pair<bool, int32_t>>{{true, 4}}));
    }
    EXPECT_FALSE(FileExists(Socket()));

    // A socket left by a companion that was killed is replaced.
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", Socket().c_str());
    // The bind also shows that the path was really free, since binding to an existing path fails.
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Closing a socket does not remove its file, which is the state a killed process leaves
    // behind. The next Open has to clear it away, or its own bind would fail with the address in
    // use.
    close(stale);
    RunChannel next;
    ASSERT_EQ(next.Open(), RunChannelState::kOpen);
    AnnounceLevel(false, 2);
    EXPECT_EQ(Heard(next), (std::vector<std::pair<bool, int32_t>>{{false, 2}}));
}

// One companion per user whatever the runtime folder is: usable, refused,
// or not set at all. Who holds the name is what IsCompanionRunning and
// CompanionProcess answer.
TEST(CompanionLock, OneCompanionPerUserWhateverTheRuntimeFolder)
{
    // Apart from the first and last, these are folders that RunChannel refuses. The lock has to
    // work in them all the same, because the companion's name does not live in the folder.
    const struct {
        const char* what;
        std::string setUp;  // shell commands; $F is the runtime folder's pellarin folder
        bool runtimeSet;
    } cases[] = {
        {"a usable folder", "true", true},
        {"a link", "mkdir -m 700 \"$F.real\" && ln -s \"$F.real\" \"$F\"", true},
        {"a regular file", "echo keep > \"$F\"", true},
        {"open to others", "mkdir -m 777 \"$F\"", true},
        {"XDG_RUNTIME_DIR unset", "true", false},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeSet ? dir.Path().c_str() : nullptr);
        // The operator / binds tighter than +, so the path is joined first and then quoted for the
        // shell. The setup "true" does nothing and succeeds.
        ASSERT_EQ(system(("F='" + dir / "pellarin" + "'; " + c.setUp).c_str()), 0) << c.what;
        EXPECT_EQ(CompanionProcess(), 0) << c.what;
        EXPECT_FALSE(IsCompanionRunning()) << c.what;
        {
            // The block ends the first lock's life, so that the checks after it see the name free
            // again.
            CompanionLock first;
            ASSERT_EQ(first.Take(), CompanionLockState::kHeld) << c.what;
            EXPECT_EQ(CompanionProcess(), getpid()) << c.what;
            EXPECT_TRUE(IsCompanionRunning()) << c.what;
            first.Answer();  // the askers are let go
            testing::internal::CaptureStderr();
            CompanionLock second;
            // Both locks are in one process, so the process named in the message is this one. The
            // name belongs to the lock object that took it; a second Take is refused even here.
            EXPECT_EQ(second.Take(), CompanionLockState::kOtherRunning) << c.what;
            EXPECT_EQ(second.Fd(), -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "pellarin-follow: another pellarin-follow is running for this user (process " +
                          std::to_string(getpid()) + "); this one ends\n")
                << c.what;
        }
        EXPECT_EQ(CompanionProcess(), 0) << c.what << ": let go with the companion";
        CompanionLock next;
        EXPECT_EQ(next.Take(), CompanionLockState::kHeld) << c.what;
    }
}

// Every spelling of one runtime folder is one name; another folder is
// another name (parallel tests).
TEST(CompanionLock, OneNamePerRuntimeFolder)
{
    const TempDir dir;
    mkdir((dir / "a").c_str(), 0700);
    mkdir((dir / "b").c_str(), 0700);
    symlink((dir / "a").c_str(), (dir / "link").c_str());
    // Declared outside the block that sets the variable, because the name must stay held while the
    // loop asks for it under other spellings.
    CompanionLock first;
    {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "a").c_str());
        ASSERT_EQ(first.Take(), CompanionLockState::kHeld);
    }
    // A trailing slash, a symbolic link and a way through a sibling folder: as text these differ,
    // so they agree only if the folder is resolved before the name is made from it. The last one
    // needs b to exist.
    for (const std::string& same : {dir / "a/", dir / "link", dir / "b/../a"}) {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", same.c_str());
        EXPECT_EQ(CompanionProcess(), getpid()) << same;
    }
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "b").c_str());
    EXPECT_EQ(CompanionProcess(), 0);
    // Taken while first still holds the name for a, so one process can hold both at once.
    CompanionLock other;
    EXPECT_EQ(other.Take(), CompanionLockState::kHeld);
}

// The name held by another user's process (abstract names have no
// permissions): said, and this one ends all the same.
TEST(CompanionLock, ANameHeldByAnotherUserEndsThisOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hold the name as another user";
    const TempDir dir;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    sockaddr_un address;
    // Worked out before the fork so that the child binds the very name the lock will try. The
    // returned length has to go to bind, because an abstract name is measured by its length and
    // not by a terminator.
    const socklen_t length = CompanionNameAddress(&address);
    // The child writes one byte here once it listens. Without that wait the lock could take the
    // name first and the test would depend on timing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The groups go first and the user last: after setuid the process no longer has the right
        // to change the others. The child leaves through _exit so that it does not run the test
        // program's own exit work.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0)
            _exit(3);
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        // Keeps the socket open, and with it the name, until the parent kills this process.
        pause();
        _exit(0);
    }
    // With the parent's copy closed, a child that exits early ends the pipe: the read then returns
    // 0 and the assertion fails instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    testing::internal::CaptureStderr();
    CompanionLock lock;
    EXPECT_EQ(lock.Take(), CompanionLockState::kOtherRunning);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pellarin-follow: process " + std::to_string(child) +
                  " of user 65534 holds this user's companion name; this one ends\n");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// For each bad folder Open must return kNoPlace, hold no descriptor, print a single line with the
// reason, and change nothing on disk.
TEST_F(RunChannelTest, AHostileFolderIsRefusedInOneLineAndLeftAlone)
{
    struct HostileCase {
        const char* what;
        std::string setUp;  // shell commands; $F is the folder
        const char* said;
        std::string check;  // shell test that must still hold
    };
    const HostileCase cases[] = {
        {"a link", "mkdir -m 700 \"$F.real\" && ln -s \"$F.real\" \"$F\"", "is a symbolic link", "test -L \"$F\""},
        {"a regular file", "echo keep > \"$F\"", "is not a folder", "grep -q keep \"$F\""},
        {"open to others", "mkdir -m 777 \"$F\"", "is open to other users", "test -d \"$F\""},
        {"another user's", "mkdir -m 700 \"$F\" && chown 65534 \"$F\"", "belongs to another user", "test -d \"$F\""},
        {"a file for the socket", "mkdir -m 700 \"$F\" && echo keep > \"$F/follow.socket\"",
         "holds a follow.socket that is not this user's socket", "grep -q keep \"$F/follow.socket\""},
        {"a link for the socket", "mkdir -m 700 \"$F\" && ln -s /dev/null \"$F/follow.socket\"",
         "holds a follow.socket that is not this user's socket", "test -L \"$F/follow.socket\""},
    };
    for (const HostileCase& c : cases) {
        if (std::string(c.what) == "another user's" && geteuid() != 0)
            continue;  // only root can give a folder away
        // Each case needs a fresh folder, since the setups create $F and would fail if an earlier
        // one had left it there.
        const TempDir dir;
        const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
        const std::string env = "F='" + dir / "pellarin" + "'; ";
        ASSERT_EQ(system((env + c.setUp).c_str()), 0) << c.what;
        testing::internal::CaptureStderr();
        RunChannel channel;
        EXPECT_EQ(channel.Open(), RunChannelState::kNoPlace) << c.what;
        EXPECT_EQ(channel.Fd(), -1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // Every call to system starts a new shell, so F is set again before the check.
        EXPECT_EQ(system((env + c.check).c_str()), 0) << c.what << ": left as it was";
    }
    // A folder that cannot be made says what could not be done and why.
    {
        const TempDir dir;
        WriteFile(dir / "file", "");
        // The runtime folder is a regular file here, so creating pellarin beneath it fails with
        // ENOTDIR, whose text is the "Not a directory" expected in the message.
        const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "file").c_str());
        testing::internal::CaptureStderr();
        RunChannel channel;
        EXPECT_EQ(channel.Open(), RunChannelState::kNoPlace);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "pellarin-follow: the runtime folder " + dir / "file/pellarin" +
                      ": cannot be made: Not a directory; runs of pellarin are not heard\n");
    }
    const ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
    testing::internal::CaptureStderr();
    RunChannel channel;
    EXPECT_EQ(channel.Open(), RunChannelState::kNoPlace);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pellarin-follow: no runtime folder (XDG_RUNTIME_DIR is not set as an absolute path, or is too long); "
              "runs of pellarin are not heard\n");
}

TEST_F(RunChannelTest, AnotherUsersMessagesAreDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    RunChannel channel;
    ASSERT_EQ(channel.Open(), RunChannelState::kOpen);
    // The child reaches the private socket as root, then becomes nobody: the
    // credentials that arrive are those of the sender at the moment it sends.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", Socket().c_str());
        // The connection comes before the change of user because the folder's 0700 mode is checked
        // when the path is opened. Sending on the connected socket afterwards needs no path.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // The exit code tells the parent what failed: 2 for connecting or changing user, 3 for a
        // message that was not sent whole.
        _exit(send(fd, "pellarin 1 external 9\n", 22, 0) == 22 ? 0 : 3);
    }
    int status = 0;
    // Waiting for the child also guarantees that its message is already queued when the channel is
    // drained; otherwise an empty result would prove nothing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Heard(channel).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pellarin-follow: a message from another user was dropped\n");
    AnnounceLevel(true, 6);
    EXPECT_EQ(Heard(channel), (std::vector<std::pair<bool, int32_t>>{{true, 6}})) << "root's and ours are heard";
}

}  // namespace
