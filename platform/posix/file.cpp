#include "platform/posix/file.h"

#include <errno.h>
#include <sys/stat.h>

int OpenRegularFile(int fdFolder, const char* pszPath, FileDescriptor& file, struct stat* pst)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    file.Reset(openat(fdFolder, pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return errno;
    struct stat st;
    if (fstat(file.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode)) {
        file.Close();
        return NOT_A_REGULAR_FILE;
    }
    if (pst != nullptr)
        *pst = st;
    return 0;
}

bool IsRegularFile(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

int ReadAll(int fd, Bytes& contents, size_t cbLimit)
{
    size_t cbRead = 0;
    for (;;) {
        // One byte more than the limit tells a file at the limit from a larger one.
        const size_t cbChunk = 64 * 1024;
        uint8_t* pb = contents.Grow(cbChunk);
        const ssize_t cb = read(fd, pb, cbChunk);
        contents.Truncate(contents.Size() - cbChunk + (cb > 0 ? static_cast<size_t>(cb) : 0));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return errno;
        if (cb == 0)
            return 0;
        cbRead += static_cast<size_t>(cb);
        if (cbRead > cbLimit)
            return EFBIG;
    }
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
