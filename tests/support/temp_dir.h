// A fresh folder for one test, removed with everything in it afterwards,
// and small helpers to read and write whole files.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Gives tests a private folder under /tmp and whole-file helpers for the paths inside it. A
// TempDir makes its folder when constructed and deletes the tree when destroyed, so it has to
// outlive whatever still uses a path in it. Joining with operator/ only builds text; ReadFile and
// WriteFile then take the result.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/pellarin-test-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir()
    {
        // FTW_DEPTH hands over the entries before their folder, since remove fails on a folder
        // that is not empty. FTW_PHYS keeps the walk from following symbolic links out of the
        // tree.
        nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty one, so a caller
    // can poll for a file before it exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

inline bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        // A null value runs the scope with the variable unset, which differs from setting it to an
        // empty string.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};
