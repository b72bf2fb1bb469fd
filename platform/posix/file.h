// Owned file descriptors and folder listings, and the rules for reading
// files that the user or the system controls: only regular files are read
// (a FIFO or a device would block or never end), and never more than a
// limit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/buffer.h"

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Takes over another descriptor, closing the one held.
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    // Closes now and answers whether the close succeeded.
    bool Close()
    {
        if (m_fd < 0)
            return true;
        const int rc = close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd;
};

// The names in a folder.
class FolderListing {
public:
    // Opens the folder relative to fdFolder (AT_FDCWD for the current one).
    FolderListing(int fdFolder, const char* pszPath);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool IsOpen() const { return m_pDir != nullptr; }
    int Fd() const { return m_pDir != nullptr ? dirfd(m_pDir) : -1; }
    // The next name, "." and ".." included; null at the end or on a failure,
    // which Failed() then tells apart.
    const char* Next();
    bool Failed() const { return m_bFailed; }

private:
    DIR* m_pDir = nullptr;
    bool m_bFailed = false;
};

// Answered instead of an errno when the path names something other than a
// regular file.
const int NOT_A_REGULAR_FILE = -1;

// Opens an existing regular file for reading, relative to the folder fdFolder
// (AT_FDCWD for the current one), without ever blocking on a FIFO or a
// device. Answers 0, an errno, or NOT_A_REGULAR_FILE; st is the file's status.
int OpenRegularFile(int fdFolder, const char* pszPath, FileDescriptor& file, struct stat* pst = nullptr);
// The first line of a small regular file (relative to fdFolder), without its
// line end, zero-terminated within cbLine bytes; false when it cannot be
// read. For the one-line attribute files of /sys.
bool ReadFirstLine(int fdFolder, const char* pszPath, char* pszLine, size_t cbLine);

// The short texts read from such files.
inline bool TextStartsWith(const char* pszText, const char* pszPrefix)
{
    return strncmp(pszText, pszPrefix, strlen(pszPrefix)) == 0;
}
inline bool TextEquals(const char* pszLeft, const char* pszRight)
{
    return strcmp(pszLeft, pszRight) == 0;
}

// Whether two statuses are of one file, unchanged since the first: the same
// device and inode, size and times of change.
inline bool IsSameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the path names a regular file (following links).
bool IsRegularFile(const char* pszPath);
// Appends the open file from its current position to its end, at most
// cbLimit bytes; cbSize is the size its status gave. Answers 0, an errno, or
// EFBIG when there is more than cbLimit.
int ReadAll(int fd, size_t cbSize, Bytes& contents, size_t cbLimit);
// Writes all cb bytes; answers 0 or the errno of the failure.
int WriteAll(int fd, const void* pv, size_t cb);
