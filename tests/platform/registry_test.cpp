// The registry operations over a real registry file in a temporary folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <thread>

#include "platform/core.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests make CoreReg calls on a real file and check both the result codes and the exact text
// left on disk. Most use a fixture that points PELLARIN_REGISTRY into a fresh temporary folder;
// they change the file directly between calls to show what an open handle then sees. Others hold
// the lock file from a second descriptor, count the lines written on standard error, or vary the
// environment to see where the file is created.
const char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

class Registry : public testing::Test {
protected:
    // The "state" folder is only named here, not made. Tests that need a file before the first
    // registry call make the folder themselves; the others leave that to the store.
    Registry() : file_(dir_ / "state/registry.reg"), env_("PELLARIN_REGISTRY", file_.c_str()) {}

    std::string Contents() const { return ReadFile(file_); }

    // A failure is recorded but does not stop the test, so the returned key may be null. The
    // caller closes the key.
    CoreRegKey Create(const char16_t* subKey, uint32_t* disposition = nullptr)
    {
        CoreRegKey key = nullptr;
        uint32_t ignored = 0;
        EXPECT_EQ(CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, subKey, 0, nullptr, 0, 0, nullptr, &key,
                                     disposition ? disposition : &ignored),
                  CORE_ERROR_SUCCESS);
        return key;
    }

    // The order of these members matters: file_ is built from dir_, and env_ from file_.
    // Destruction runs the other way, so the folder goes last.
    TempDir dir_;
    std::string file_;
    ScopedEnv env_;
};

TEST_F(Registry, CreatingAKeyCreatesTheFileItsFolderAndParentsAsEmptySections)
{
    uint32_t disposition = 0;
    CoreRegKey key = Create(u"ControlPanel\\BackLight", &disposition);
    EXPECT_EQ(disposition, CORE_REG_CREATED_NEW_KEY);
    // Each missing level gets its own section, parent first, with an empty line after it.
    EXPECT_EQ(Contents(), std::string(kHeader) +
                              "[HKEY_CURRENT_USER\\ControlPanel]\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\n");
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What remains must give access to the owner
    // alone: 0600 for the file and 0700 for the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(CoreRegCloseKey(key), CORE_ERROR_SUCCESS);

    // The same path in another case must find the existing key, not add a second section.
    CoreRegKey again = Create(u"controlpanel\\BACKLIGHT", &disposition);
    EXPECT_EQ(disposition, CORE_REG_OPENED_EXISTING_KEY);
    CoreRegCloseKey(again);
}

TEST_F(Registry, ValuesRoundTripAndNamesMatchWhateverTheirCase)
{
    CoreRegKey key = Create(u"ControlPanel\\BackLight");
    // DWORD data is passed as bytes, lowest first, so these four stand for 7.
    const uint8_t level[4] = {7, 0, 0, 0};
    ASSERT_EQ(CoreRegSetValueEx(key, u"Brightness", 0, CORE_REG_DWORD, level, 4), CORE_ERROR_SUCCESS);
    const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
    // The name differs only in case, so this replaces the DWORD above, type and length included,
    // instead of adding a second value.
    ASSERT_EQ(CoreRegSetValueEx(key, u"BRIGHTNESS", 0, CORE_REG_BINARY, blob, 6), CORE_ERROR_SUCCESS);
    EXPECT_NE(Contents().find("\"Brightness\"=hex:01,02,03,04,05,06\n"), std::string::npos)
        << "the name keeps the case it was created with";

    uint32_t type = 0, size = 0;
    // Without a buffer the call reports only the type and the size needed, and succeeds although
    // size came in as 0.
    ASSERT_EQ(CoreRegQueryValueEx(key, u"brightness", nullptr, &type, nullptr, &size), CORE_ERROR_SUCCESS);
    EXPECT_EQ(type, CORE_REG_BINARY);
    EXPECT_EQ(size, 6u);

    uint8_t buffer[8] = {};
    size = 4;  // smaller than the data: only four bytes are copied
    EXPECT_EQ(CoreRegQueryValueEx(key, u"Brightness", nullptr, &type, buffer, &size), CORE_ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    // The last four bytes must still be zero, which shows that nothing was copied beyond the size
    // passed in. The length 8 is given because the text contains zero bytes.
    EXPECT_EQ(std::string(buffer, buffer + 8), std::string("\1\2\3\4\0\0\0\0", 8));

    size = sizeof(buffer);
    EXPECT_EQ(CoreRegQueryValueEx(key, u"Missing", nullptr, &type, buffer, &size), CORE_ERROR_FILE_NOT_FOUND);
    CoreRegCloseKey(key);
}

TEST_F(Registry, AChangeKeepsEverythingElseInTheFile)
{
    mkdir((dir_ / "state").c_str(), 0700);
    // This text has comments, one of them indented, blank lines, another root, a typed hex value
    // and an empty key, none of which the change may disturb. It also has no section for the
    // parent ControlPanel.
    const std::string before = std::string(kHeader) +
                               "; the user's own notes\n"
                               "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
                               "\"LightDetectOn\"=dword:00000001\n\n"
                               "  ; kept where it is\n"
                               "\"Other\"=\"text\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\Unrelated]\n"
                               "\"Blob\"=hex(7):61,00,00,00\n\n"
                               "[HKEY_CURRENT_USER\\Empty]\n\n";
    WriteFile(file_, before);
    // The key exists already, so opening it through Create must not add the missing parent
    // section; the comparison at the end would show it.
    CoreRegKey key = Create(u"ControlPanel\\BackLight");
    const uint8_t zero[4] = {};
    ASSERT_EQ(CoreRegSetValueEx(key, u"LightDetectOn", 0, CORE_REG_DWORD, zero, 4), CORE_ERROR_SUCCESS);
    CoreRegCloseKey(key);

    std::string expected = before;
    // 14 is the length of "dword:00000001": six characters and eight digits. Only the last digit
    // differs in the expected file.
    expected.replace(expected.find("dword:00000001"), 14, "dword:00000000");
    EXPECT_EQ(Contents(), expected);
}

TEST_F(Registry, StoringWhatIsStoredAlreadyWritesNothing)
{
    mkdir((dir_ / "state").c_str(), 0700);
    // The number is spelled with a capital A. Storing 10 must be recognised as the same value, and
    // the spelling must stay as it is.
    const std::string before =
        std::string(kHeader) + "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\"Brightness\"=dword:0000000A\n";
    WriteFile(file_, before);
    struct stat old;
    ASSERT_EQ(stat(file_.c_str(), &old), 0);
    CoreRegKey key = Create(u"ControlPanel\\BackLight");
    const uint8_t ten[4] = {10, 0, 0, 0};
    EXPECT_EQ(CoreRegSetValueEx(key, u"Brightness", 0, CORE_REG_DWORD, ten, 4), CORE_ERROR_SUCCESS);
    CoreRegCloseKey(key);
    struct stat now;
    ASSERT_EQ(stat(file_.c_str(), &now), 0);
    // A file renamed into place would bring its own inode number, so an equal number shows that
    // this is still the same file.
    EXPECT_EQ(now.st_ino, old.st_ino) << "the file was not replaced";
    EXPECT_EQ(Contents(), before);
}

TEST_F(Registry, AnUnparseableFileIsNeverRewrittenAndEveryOperationFails)
{
    mkdir((dir_ / "state").c_str(), 0700);
    const std::string garbage = std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\nthis is not a value\n";
    WriteFile(file_, garbage);

    CoreRegKey key = nullptr;
    uint32_t disposition = 0;
    EXPECT_EQ(CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, u"A", 0, nullptr, 0, 0, nullptr, &key, &disposition),
              CORE_ERROR_BADDB);
    // A failed create leaves the caller's key null.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"A", &key), CORE_ERROR_BADDB);

    // A handle opened before the file went bad fails too.
    WriteFile(file_, std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\n");
    // The open succeeds on a good file; the query and the set below must then notice the new
    // contents for themselves and not rely on what the open saw.
    ASSERT_EQ(CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"A", &key), CORE_ERROR_SUCCESS);
    WriteFile(file_, garbage);
    uint32_t type = 0, size = 0;
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(CoreRegQueryValueEx(key, u"v", nullptr, &type, nullptr, &size), CORE_ERROR_BADDB);
    EXPECT_EQ(CoreRegSetValueEx(key, u"v", 0, CORE_REG_DWORD, one, 4), CORE_ERROR_BADDB);
    CoreRegCloseKey(key);
    // The refused set must leave the bytes that cannot be parsed exactly as they were.
    EXPECT_EQ(Contents(), garbage);
}

TEST_F(Registry, OpenFindsOnlyExistingKeysAndCreatesNothing)
{
    CoreRegKey key = nullptr;
    EXPECT_EQ(CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"ControlPanel\\BackLight", &key), CORE_ERROR_FILE_NOT_FOUND);
    // Not even an empty file may appear when a key is only looked for.
    EXPECT_FALSE(FileExists(file_));
}

TEST_F(Registry, RefusesKeyAndValueNamesTheFileCannotHold)
{
    CoreRegKey key = nullptr;
    uint32_t disposition = 0;
    // A backslash at either end, or two in a row, would make an empty key name in the path. A line
    // break would split the section line in two.
    for (const char16_t* bad : {u"\\Lead", u"Trail\\", u"Dou\\\\ble", u"Line\nBreak"})
        EXPECT_EQ(CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, bad, 0, nullptr, 0, 0, nullptr, &key, &disposition),
                  CORE_ERROR_INVALID_PARAMETER);
    // An unknown root gets a different code from a bad name: INVALID_HANDLE, not
    // INVALID_PARAMETER.
    EXPECT_EQ(CoreRegCreateKeyEx(0x1234, u"A", 0, nullptr, 0, 0, nullptr, &key, &disposition),
              CORE_ERROR_INVALID_HANDLE);
    key = Create(u"A");
    const uint8_t one[4] = {1, 0, 0, 0};
    // A value is one line of the file, so its name cannot hold a line break either.
    EXPECT_EQ(CoreRegSetValueEx(key, u"a\nb", 0, CORE_REG_DWORD, one, 4), CORE_ERROR_INVALID_PARAMETER);
    CoreRegCloseKey(key);
    EXPECT_EQ(CoreRegCloseKey(nullptr), CORE_ERROR_INVALID_HANDLE);
}

TEST_F(Registry, AKeyDeletedBehindAHandleIsReported)
{
    CoreRegKey key = Create(u"A\\B");
    // The file still parses but no longer has the key. The set below must report that and must not
    // bring the section back.
    WriteFile(file_, kHeader);
    uint32_t type = 0, size = 0;
    EXPECT_EQ(CoreRegQueryValueEx(key, u"v", nullptr, &type, nullptr, &size), CORE_ERROR_KEY_DELETED);
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(CoreRegSetValueEx(key, u"v", 0, CORE_REG_DWORD, one, 4), CORE_ERROR_KEY_DELETED);
    EXPECT_EQ(Contents(), kHeader);
    CoreRegCloseKey(key);
}

TEST_F(Registry, ReadsSeeEveryReplacementOfTheFile)
{
    CoreRegKey key = Create(u"A");
    // Returns the lowest byte only, which is enough for the values 1 to 3 used here.
    auto read = [&] {
        uint8_t data[4] = {};
        uint32_t type = 0, size = sizeof(data);
        EXPECT_EQ(CoreRegQueryValueEx(key, u"v", nullptr, &type, data, &size), CORE_ERROR_SUCCESS);
        return data[0];
    };
    // The two texts differ in one digit and have the same length, so a reader that compared only
    // file sizes would miss the second replacement.
    const std::string before = std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:00000001\n\n";
    std::string after = before;
    after.replace(after.find("00000001"), 8, "00000002");  // the same size
    WriteFile(file_ + ".new", before);
    ASSERT_EQ(rename((file_ + ".new").c_str(), file_.c_str()), 0);
    EXPECT_EQ(read(), 1);
    WriteFile(file_ + ".new", after);
    ASSERT_EQ(rename((file_ + ".new").c_str(), file_.c_str()), 0);
    EXPECT_EQ(read(), 2) << "a file renamed into place is read afresh";
    const uint8_t three[4] = {3, 0, 0, 0};
    ASSERT_EQ(CoreRegSetValueEx(key, u"v", 0, CORE_REG_DWORD, three, 4), CORE_ERROR_SUCCESS);
    EXPECT_EQ(read(), 3) << "a change of this process is read afresh";
    // A missing file counts as one without keys: the open handle gets KEY_DELETED, not a file
    // error.
    unlink(file_.c_str());
    uint32_t type = 0, size = 0;
    EXPECT_EQ(CoreRegQueryValueEx(key, u"v", nullptr, &type, nullptr, &size), CORE_ERROR_KEY_DELETED);
    CoreRegCloseKey(key);
}

TEST_F(Registry, OpenKeysShareOneLockThatOtherProcessesWaitFor)
{
    const std::string lockPath = file_ + ".lock";
    auto lockedElsewhere = [&] {
        // flock conflicts between open files, even within one process.
        const int fd = open(lockPath.c_str(), O_RDONLY);
        // LOCK_NB makes the attempt return at once. If it succeeds, the close below gives the lock
        // up again, so asking does not disturb later calls. A lock file that cannot be opened
        // counts as not locked.
        const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        return locked;
    };
    CoreRegKey outer = Create(u"A");
    EXPECT_TRUE(lockedElsewhere());
    CoreRegKey inner = Create(u"A\\B");  // a second key of the same process does not wait
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(CoreRegSetValueEx(inner, u"v", 0, CORE_REG_DWORD, one, 4), CORE_ERROR_SUCCESS);
    // The outer key must still work after a change made through the inner one, as both write to
    // the same file.
    EXPECT_EQ(CoreRegSetValueEx(outer, u"v", 0, CORE_REG_DWORD, one, 4), CORE_ERROR_SUCCESS);
    // Closing one of the two keys must not release the lock; only the last close does.
    CoreRegCloseKey(inner);
    EXPECT_TRUE(lockedElsewhere()) << "held while any key is open";
    CoreRegCloseKey(outer);
    EXPECT_FALSE(lockedElsewhere());
    EXPECT_NE(Contents().find("[HKEY_CURRENT_USER\\A\\B]\n\"v\"=dword:00000001"), std::string::npos);
}

TEST_F(Registry, ALeftoverNewFileIsReplacedAndNothingElseIsTouched)
{
    mkdir((dir_ / "state").c_str(), 0700);
    // A leftover under the name used for new files must not block a change, and its text must not
    // end up in the registry. The ".backup" file, a similar name, has to survive.
    WriteFile(file_ + ".new", "left by a change that was killed");
    WriteFile(file_ + ".backup", "the user's");
    CoreRegKey key = Create(u"A");
    CoreRegCloseKey(key);
    EXPECT_FALSE(FileExists(file_ + ".new"));
    EXPECT_EQ(ReadFile(file_ + ".backup"), "the user's");
    EXPECT_EQ(Contents(), std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\n");
}

// What the code under test writes on standard error while the object lives.
class CapturedStderr {
public:
    // Pending text is flushed first so that it still goes to the old destination. Descriptor 2 is
    // then pointed at the file, with the old one kept in saved_. The file can be read at any
    // moment while the object lives, and Lines counts everything since construction.
    CapturedStderr() : file_(dir_ / "stderr")
    {
        fflush(stderr);
        saved_ = dup(2);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    // Standard error is restored before the members are destroyed, so it no longer points into the
    // folder when dir_ goes.
    ~CapturedStderr()
    {
        dup2(saved_, 2);
        close(saved_);
    }
    std::string Text() const { return ReadFile(file_); }
    size_t Lines() const
    {
        const std::string text = Text();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    TempDir dir_;
    std::string file_;
    int saved_;
};

// A long-lived process (the companion) opens and closes the key once per
// event: each attempt gets its own lock wait and its own line, and nothing
// of a failed attempt reaches the next; within one attempt a failure is said
// once and a lock wait that gave up is not waited out again.
TEST_F(Registry, EachAttemptOfALongLivedProcessStartsAfresh)
{
    mkdir((dir_ / "state").c_str(), 0700);
    const std::string good = std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:00000005\n\n";
    WriteFile(file_, good);
    // This name hides the system call open within the test, which is why the lock file below is
    // opened with ::open.
    auto open = [](CoreRegKey* key) { return CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"A", key); };
    // Gives the lowest byte of the value, or -1 when the query fails, which no byte can equal.
    auto read = [](CoreRegKey key) {
        uint8_t data[4] = {};
        uint32_t type = 0, size = sizeof(data);
        return CoreRegQueryValueEx(key, u"v", nullptr, &type, data, &size) == CORE_ERROR_SUCCESS ? data[0] : -1;
    };
    CapturedStderr err;
    // Plays another process: a lock taken through this separate descriptor conflicts with the
    // store's own.
    const int other = ::open((file_ + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    CoreRegKey key = nullptr;
    EXPECT_EQ(open(&key), CORE_ERROR_ACCESS_DENIED);  // waits, then gives up
    EXPECT_EQ(open(&key), CORE_ERROR_ACCESS_DENIED) << "the same attempt gives up at once";
    EXPECT_EQ(err.Lines(), 1u) << err.Text();
    CoreRegCloseKey(key);  // the null key: the event is over

    // The lock is freed only after 300 ms, while the open below is already waiting. Had the
    // earlier refusal carried over, that open would give up at once and fail. The descriptor is
    // closed only after the join, so the thread never uses a closed one.
    std::thread release([other] {
        usleep(300 * 1000);
        flock(other, LOCK_UN);
    });
    EXPECT_EQ(open(&key), CORE_ERROR_SUCCESS) << "the next attempt waits again";
    release.join();
    EXPECT_EQ(read(key), 5);
    CoreRegCloseKey(key);
    // Reset so that the closes after the failed opens below pass null and not the handle closed
    // above.
    key = nullptr;
    close(other);

    WriteFile(file_, good + "garbage\n");
    // Two failed opens without a close between them are one attempt and add one line, taking the
    // count from 1 to 2. After the close, the next failure adds the third.
    EXPECT_EQ(open(&key), CORE_ERROR_BADDB);
    EXPECT_EQ(open(&key), CORE_ERROR_BADDB);
    EXPECT_EQ(err.Lines(), 2u) << "one line for the attempt: " << err.Text();
    CoreRegCloseKey(key);
    EXPECT_EQ(open(&key), CORE_ERROR_BADDB);
    EXPECT_EQ(err.Lines(), 3u) << "and one for the next: " << err.Text();
    CoreRegCloseKey(key);

    WriteFile(file_, good);
    ASSERT_EQ(open(&key), CORE_ERROR_SUCCESS);
    EXPECT_EQ(read(key), 5) << "nothing of the failed attempts is left";
    const uint8_t six[4] = {6, 0, 0, 0};
    EXPECT_EQ(CoreRegSetValueEx(key, u"v", 0, CORE_REG_DWORD, six, 4), CORE_ERROR_SUCCESS);
    CoreRegCloseKey(key);
    // The successful open, read and set add no line, so the count stays at 3.
    EXPECT_EQ(err.Lines(), 3u) << err.Text();
    EXPECT_NE(Contents().find("\"v\"=dword:00000006"), std::string::npos);
}

// One environment and the place where the file must then appear. A leading slash in config or home
// means an absolute path inside the test folder; without it the text is passed on as it is.
struct LocationCase {
    const char* registry;
    const char* config;
    const char* home;
    const char* expected;  // relative to the test folder; null when there is none
};

TEST(RegistryLocation, FollowsTheEnvironment)
{
    // The rows show the order: PELLARIN_REGISTRY first, then XDG_CONFIG_HOME, then .config under
    // HOME. An empty PELLARIN_REGISTRY counts as unset, and a relative XDG_CONFIG_HOME is passed
    // over in favour of HOME.
    const LocationCase cases[] = {
        {"explicit.reg", "config", "home", "explicit.reg"},
        {nullptr, "/config", "home", "config/pellarin/registry.reg"},
        {"", "/config", "home", "config/pellarin/registry.reg"},
        {nullptr, nullptr, "/home", "home/.config/pellarin/registry.reg"},
        {nullptr, "relative", "/home", "home/.config/pellarin/registry.reg"},  // XDG paths must be absolute
        {nullptr, nullptr, "relative", nullptr},                               // and so must HOME
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const LocationCase& c : cases) {
        TempDir dir;
        // Puts a value under the test folder, without its leading slash: "/config" becomes the
        // folder's "config". Null and empty both give an empty string, so the callers below test
        // for null themselves.
        auto place = [&](const char* value) {
            return value == nullptr || *value == 0 ? std::string(value ? value : "")
                                                   : dir / (value[0] == '/' ? value + 1 : value);
        };
        const std::string registry = place(c.registry), config = place(c.config), home = place(c.home);
        ScopedEnv r("PELLARIN_REGISTRY", c.registry ? registry.c_str() : nullptr);
        // Only values with a leading slash use the placed path. "relative" has to reach the store
        // unchanged, or the row would test an absolute path.
        ScopedEnv x("XDG_CONFIG_HOME", c.config ? (c.config[0] == '/' ? config.c_str() : c.config) : nullptr);
        ScopedEnv h("HOME", c.home ? (c.home[0] == '/' ? home.c_str() : c.home) : nullptr);

        CoreRegKey key = nullptr;
        uint32_t disposition = 0;
        const int32_t result =
            CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, u"K", 0, nullptr, 0, 0, nullptr, &key, &disposition);
        // In the rows without a place the key is null; closing it still ends the attempt before
        // the next row.
        CoreRegCloseKey(key);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, CORE_ERROR_PATH_NOT_FOUND);
        } else {
            EXPECT_EQ(result, CORE_ERROR_SUCCESS);
            EXPECT_TRUE(FileExists(dir / c.expected)) << c.expected;
        }
    }
}

}  // namespace
