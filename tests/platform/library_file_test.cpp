// Libraries loaded at run time: the check that refuses a file cut short
// (platform/posix/elf_check.h), the search for a bare name
// (platform/posix/library_search.h), and DynamicLibrary, which uses both.
// The subject is the C library's own file, copied and cut.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>

#include "platform/posix/dynamic_library.h"
#include "platform/posix/elf_check.h"
#include "platform/posix/library_search.h"
#include "tests/support/elf_cut.h"
#include "tests/support/temp_dir.h"

namespace {

// Makes a folder the current one for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& path) : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(path.c_str()), 0); }
    ~ScopedCwd()
    {
        EXPECT_EQ(chdir(old_), 0);
        free(old_);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    char* old_;
};

// The path of the C library this process runs with.
std::string LibcPath()
{
    Dl_info info = {};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&snprintf), &info), 0);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

class LibraryFile : public testing::Test {
protected:
    LibraryFile() : libc_(ReadFile(LibcPath())) {}

    // A copy of the C library's first cb bytes.
    std::string CutCopy(size_t cb, const char* pszName = "cut.so")
    {
        const std::string path = dir_ / pszName;
        WriteFile(path, libc_.substr(0, cb));
        return path;
    }

    const ElfW(Ehdr) & Header() const { return *reinterpret_cast<const ElfW(Ehdr)*>(libc_.data()); }

    // Where the last loadable segment's bytes in the file end.
    size_t EndOfLoadableSegments() const
    {
        size_t cbEnd = 0;
        for (unsigned i = 0; i < Header().e_phnum; ++i) {
            ElfW(Phdr) segment;
            memcpy(&segment, libc_.data() + Header().e_phoff + i * sizeof(segment), sizeof(segment));
            if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > cbEnd)
                cbEnd = segment.p_offset + segment.p_filesz;
        }
        return cbEnd;
    }

    size_t CutShort() const { return ElfCutShort(libc_); }

    TempDir dir_;
    const std::string libc_;
};

TEST_F(LibraryFile, OnlyAWholeSharedObjectPasses)
{
    ASSERT_GT(libc_.size(), sizeof(ElfW(Ehdr)));
    const size_t cbHeaders = Header().e_phoff + Header().e_phnum * sizeof(ElfW(Phdr));
    const size_t cbSegments = EndOfLoadableSegments();
    ASSERT_LT(cbHeaders, cbSegments);
    const struct {
        const char* pszWhat;
        size_t cb;
        LibraryCheck expected;
    } aCases[] = {
        {"whole", libc_.size(), LIBRARY_WHOLE},
        {"up to the end of its last loadable segment", cbSegments, LIBRARY_WHOLE},
        {"one byte short of its last loadable segment", cbSegments - 1, LIBRARY_SHORTER_THAN_HEADERS},
        {"cut between its headers and the end of its segments", CutShort(), LIBRARY_SHORTER_THAN_HEADERS},
        {"within the program headers", cbHeaders - 1, LIBRARY_SHORTER_THAN_HEADERS},
        {"within the ELF header", sizeof(ElfW(Ehdr)) - 1, LIBRARY_SHORTER_THAN_HEADERS},
        {"shorter than the magic", SELFMAG - 1, LIBRARY_NOT_SHARED_OBJECT},
        {"empty", 0, LIBRARY_NOT_SHARED_OBJECT},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(CheckLibraryFile(CutCopy(c.cb).c_str()), c.expected) << c.pszWhat;
}

TEST_F(LibraryFile, WhatIsNoLibraryIsRefusedWithoutBlocking)
{
    WriteFile(dir_ / "text.so", "not a library, but longer than an ELF header would be: " + std::string(64, 'x'));
    std::string executable = libc_;
    reinterpret_cast<ElfW(Ehdr)*>(&executable[0])->e_type = ET_EXEC;
    WriteFile(dir_ / "exec.so", executable);
    ASSERT_EQ(mkdir((dir_ / "folder.so").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo.so").c_str(), 0600), 0);  // no writer: a blocking open would never return
    const struct {
        const char* pszName;
        LibraryCheck expected;
    } aCases[] = {
        {"text.so", LIBRARY_NOT_SHARED_OBJECT}, {"exec.so", LIBRARY_NOT_SHARED_OBJECT},
        {"folder.so", LIBRARY_NOT_REGULAR},     {"fifo.so", LIBRARY_NOT_REGULAR},
        {"missing.so", LIBRARY_MISSING},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(CheckLibraryFile((dir_ / c.pszName).c_str()), c.expected) << c.pszName;
}

TEST_F(LibraryFile, ABareNameIsFoundInAbsoluteFoldersOnly)
{
    ASSERT_EQ(mkdir((dir_ / "lib").c_str(), 0700), 0);
    WriteFile(dir_ / "lib/libbare.so.1", libc_);
    ASSERT_EQ(mkdir((dir_ / "libfolder.so.1").c_str(), 0700), 0);
    Bytes path;
    {
        // Relative and empty entries would be the current folder: skipped.
        ScopedEnv libraryPath("LD_LIBRARY_PATH", ("::lib:" + dir_.Path() + "/lib").c_str());
        ScopedCwd cwd(dir_.Path());
        WriteFile(dir_ / "libbare.so.1", libc_);  // in the current folder: never taken
        ASSERT_EQ(FindLibraryInLoaderPath("libbare.so.1", path), LIBRARY_FOUND);
        EXPECT_EQ(std::string(path.Chars(), path.Size()), dir_ / "lib/libbare.so.1");
    }
    {
        ScopedEnv libraryPath("LD_LIBRARY_PATH", dir_.Path().c_str());
        EXPECT_EQ(FindLibraryInLoaderPath("libfolder.so.1", path), LIBRARY_REFUSED);
    }
    // The system's own, in the loader's folders.
    const std::string libc = LibcPath();
    ASSERT_EQ(FindLibraryInLoaderPath(libc.substr(libc.rfind('/') + 1).c_str(), path), LIBRARY_FOUND);
    EXPECT_EQ(CheckLibraryFile(path.Terminate()), LIBRARY_WHOLE);
}

TEST_F(LibraryFile, DynamicLibraryRefusesACutFileAndSaysWhy)
{
    DynamicLibrary library;
    EXPECT_FALSE(library.Open(CutCopy(CutShort()).c_str(), RTLD_NOW | RTLD_LOCAL));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_STREQ(library.Why(), "cut short: shorter than its ELF headers say");

    // A bare name: the file found is checked and named.
    ASSERT_EQ(mkdir((dir_ / "lib").c_str(), 0700), 0);
    WriteFile(dir_ / "lib/libcut.so.1", libc_.substr(0, CutShort()));
    ScopedEnv libraryPath("LD_LIBRARY_PATH", (dir_ / "lib").c_str());
    EXPECT_FALSE(library.Open("libcut.so.1", RTLD_NOW | RTLD_LOCAL));
    EXPECT_EQ(library.Why(), dir_ / "lib/libcut.so.1: cut short: shorter than its ELF headers say");
    EXPECT_FALSE(library.Open("libnowhere.so.1", RTLD_NOW | RTLD_LOCAL));
    EXPECT_STREQ(library.Why(), "not found");

    const std::string libc = LibcPath();
    ASSERT_TRUE(library.Open(libc.substr(libc.rfind('/') + 1).c_str(), RTLD_NOW | RTLD_LOCAL)) << library.Why();
    void (*pfn)() = nullptr;
    EXPECT_TRUE(library.Resolve(pfn, "snprintf"));
}

}  // namespace
