// RegistryWatch (follow/registry_watch.h) over a real registry file in a
// temporary folder, changed the ways people and programs change it.
#include "follow/registry_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

class RegistryWatchTest : public ::testing::Test {
protected:
    std::string Folder() const { return dir_ / "a/b"; }
    std::string Path() const { return Folder() + "/registry.reg"; }

    // Drains once the watch has something, within a second.
    bool Changed()
    {
        pollfd pending = {fd_, POLLIN, 0};
        poll(&pending, 1, 1000);
        return watch_.Drain();
    }
    // Drains what is there now without waiting: the events of a finished
    // system call are queued before it returns.
    bool ChangedNow() { return watch_.Drain(); }

    TempDir dir_;
    ScopedEnv registry_{"PELLARIN_REGISTRY", Path().c_str()};
    RegistryWatch watch_;
    int fd_ = watch_.Open();
};

TEST_F(RegistryWatchTest, AFileWrittenInPlaceCountsOnlyOnceItsWriterClosedIt)
{
    ASSERT_GE(fd_, 0) << "the folder is made for the watch";
    WriteFile(Path(), "Windows Registry Editor Version 5.00\n\n");
    EXPECT_TRUE(Changed());

    const int writer = open(Path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "Windows Registry", 16), 16);
    EXPECT_FALSE(ChangedNow()) << "half-written";
    EXPECT_TRUE(watch_.IsBusy());
    usleep(50 * 1000);
    ASSERT_EQ(write(writer, " Editor Version 5.00\n\n", 22), 22);
    EXPECT_FALSE(ChangedNow());
    EXPECT_TRUE(watch_.IsBusy());
    close(writer);
    EXPECT_TRUE(Changed()) << "closed after writing";
    EXPECT_FALSE(watch_.IsBusy());
    EXPECT_FALSE(ChangedNow()) << "once";

    // A reader's open and close are no change.
    ReadFile(Path());
    EXPECT_FALSE(ChangedNow());
}

TEST_F(RegistryWatchTest, ARenameIntoPlaceAndARemovalCountOnce)
{
    ASSERT_GE(fd_, 0);
    WriteFile(Path() + ".new", "Windows Registry Editor Version 5.00\n\n");
    EXPECT_FALSE(ChangedNow()) << "another file";
    ASSERT_EQ(rename((Path() + ".new").c_str(), Path().c_str()), 0);
    EXPECT_TRUE(Changed());
    EXPECT_FALSE(ChangedNow());
    ASSERT_EQ(unlink(Path().c_str()), 0);
    EXPECT_TRUE(Changed());
}

TEST_F(RegistryWatchTest, AFolderRemovedAndMadeAgainIsWatchedAgain)
{
    ASSERT_GE(fd_, 0);
    WriteFile(Path(), "Windows Registry Editor Version 5.00\n\n");
    EXPECT_TRUE(Changed());
    for (const char* remove : {"a/b", "a"}) {
        ASSERT_EQ(system(("rm -rf '" + dir_ / remove + "'").c_str()), 0);
        EXPECT_TRUE(Changed()) << remove << ": the file went with its folder";
        // The folders come back one by one: only the registry's counts.
        ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0700) == 0 || errno == EEXIST, true);
        EXPECT_FALSE(ChangedNow()) << remove;
        ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
        EXPECT_TRUE(Changed()) << remove << ": the registry's folder is back";
        WriteFile(Path(), "Windows Registry Editor Version 5.00\n\n");
        EXPECT_TRUE(Changed()) << remove << ": a file written there is seen";
    }
    // Made all at once, and moved into place from elsewhere.
    ASSERT_EQ(system(("rm -rf '" + dir_ / "a" + "' && mkdir -p '" + dir_ / "elsewhere/b" + "' && echo x > '" +
                      dir_ / "elsewhere/b/registry.reg" + "' && mv '" + dir_ / "elsewhere" + "' '" + dir_ / "a" + "'")
                         .c_str()),
              0);
    EXPECT_TRUE(Changed());
    WriteFile(Path(), "Windows Registry Editor Version 5.00\n\n");
    EXPECT_TRUE(Changed()) << "watched where it came back";
}

}  // namespace
