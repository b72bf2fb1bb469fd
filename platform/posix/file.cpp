#include "platform/posix/file.h"

#include <errno.h>
#include <fcntl.h>

int ReadAll(int fd, Bytes& contents)
{
    char ach[4096];
    for (;;) {
        const ssize_t cb = read(fd, ach, sizeof(ach));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return errno;
        if (cb == 0)
            return 0;
        if (!contents.Append(ach, static_cast<size_t>(cb)))
            return ENOMEM;
    }
}

int ReadWholeFile(const char* pszPath, Bytes& contents)
{
    FileDescriptor file(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen())
        return errno;
    return ReadAll(file.Get(), contents);
}

int WriteAll(int fd, const void* pv, size_t cb)
{
    const char* p = static_cast<const char*>(pv);
    while (cb > 0) {
        const ssize_t cbWritten = write(fd, p, cb);
        if (cbWritten < 0 && errno == EINTR)
            continue;
        if (cbWritten < 0)
            return errno;
        p += cbWritten;
        cb -= static_cast<size_t>(cbWritten);
    }
    return 0;
}
