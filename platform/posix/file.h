// Owned file descriptors and small whole-file reads.
#pragma once

#include <dirent.h>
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

// An open folder listing.
class DirectoryStream {
public:
    explicit DirectoryStream(const char* pszPath) : m_pDir(opendir(pszPath)) {}
    ~DirectoryStream()
    {
        if (m_pDir != nullptr)
            closedir(m_pDir);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    DIR* Get() const { return m_pDir; }

private:
    DIR* m_pDir;
};

// Reads the whole file; answers 0 or the errno of the failure.
int ReadWholeFile(const char* pszPath, Bytes& contents);
// Reads the whole open file from its current position.
int ReadAll(int fd, Bytes& contents);
// Writes all cb bytes; answers 0 or the errno of the failure.
int WriteAll(int fd, const void* pv, size_t cb);
