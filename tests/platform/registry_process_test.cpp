// The registry store in a process that lives on after its keys close (the
// companion): the name its lines carry, and the memory a large file leaves.
#include <fcntl.h>

#include <gtest/gtest.h>
#include <string>

#include "platform/core.h"
#include "platform/posix/registry/store.h"
#include "tests/support/temp_dir.h"

namespace {

// Both tests run the registry store inside the test process, on a file in a temporary folder named
// through PELLARIN_REGISTRY. One compares the whole line printed for a file that does not parse,
// under two program names in turn. The other opens, reads and closes a key in a 60 MB file twice
// and compares resident memory with a baseline taken before the first open.
const char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// The process's resident memory in KiB, from /proc/self/status.
long ResidentKiB()
{
    const std::string status = ReadFile("/proc/self/status");
    // The 6 skips "VmRSS:"; stol then passes over the blanks and stops at the unit, so "VmRSS:
    // 5120 kB" gives 5120. Without that line the answer is -1.
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST(RegistryProcess, ItsLinesCarryTheNameTheProcessSet)
{
    const TempDir dir;
    const std::string file = dir / "registry.reg";
    const ScopedEnv registry("PELLARIN_REGISTRY", file.c_str());
    WriteFile(file, std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\nthis is not a value\n");
    for (const char* name : {"pellarin-follow", "pellarin"}) {
        RegistrySetProgramName(name);
        testing::internal::CaptureStderr();
        CoreRegKey key = nullptr;
        EXPECT_EQ(CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"A", &key), CORE_ERROR_BADDB);
        // The key is still null here, but the close ends the attempt, so the second name gets a
        // line of its own.
        CoreRegCloseKey(key);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(name) + ": registry " + file + ": cannot be parsed at line 4; not changed\n");
    }
}

TEST(RegistryProcess, ALargeFileIsNotKeptResidentOnceItsKeyCloses)
{
#ifdef PELLARIN_SANITIZED
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    const TempDir dir;
    const std::string file = dir / "registry.reg";
    const ScopedEnv registry("PELLARIN_REGISTRY", file.c_str());
    {
        // 60 values of a megabyte each, written a value at a time.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string text = std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"Level\"=dword:00000007\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Only one value is in memory at a time, which keeps the baseline below small.
        for (int i = 0; i < 60; ++i) {
            text = "\"Big" + std::to_string(i) + "\"=\"" + std::string(1000 * 1000, 'x') + "\"\n";
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        close(fd);
    }
    const long before = ResidentKiB();
    for (int pass = 0; pass < 2; ++pass) {
        CoreRegKey key = nullptr;
        ASSERT_EQ(CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, u"A", &key), CORE_ERROR_SUCCESS);
        uint32_t type = 0, level = 0, size = sizeof(level);
        EXPECT_EQ(CoreRegQueryValueEx(key, u"Level", nullptr, &type, reinterpret_cast<uint8_t*>(&level), &size),
                  CORE_ERROR_SUCCESS);
        EXPECT_EQ(level, 7u) << "read again on the second pass";
        EXPECT_EQ(CoreRegCloseKey(key), CORE_ERROR_SUCCESS);
        // The limit is 8 MiB against a file of about 57 MiB, so a kept copy of the text would
        // exceed it.
        EXPECT_LT(ResidentKiB() - before, 8 * 1024) << "KiB resident after the key closed, pass " << pass;
    }
}

}  // namespace
