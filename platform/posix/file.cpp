#include "platform/posix/file.h"

#include <errno.h>
#include <stddef.h>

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

bool ReadFirstLine(int fdFolder, const char* pszPath, char* pszLine, size_t cbLine)
{
    FileDescriptor file;
    if (cbLine == 0 || OpenRegularFile(fdFolder, pszPath, file) != 0)
        return false;
    const ssize_t cb = read(file.Get(), pszLine, cbLine - 1);
    if (cb < 0)
        return false;
    size_t cch = 0;
    while (cch < static_cast<size_t>(cb) && pszLine[cch] != '\n' && pszLine[cch] != '\r')
        ++cch;
    pszLine[cch] = 0;
    return true;
}

bool IsRegularFile(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

int ReadAll(int fd, size_t cbSize, Bytes& contents, size_t cbLimit)
{
    // Pieces of the size the file said it has, one byte more to see its end
    // (at least 4 KiB, should it have grown): a small file takes one small
    // buffer, a large one one read.
    const size_t cbPiece = cbSize < 4096 ? 4096 : cbSize + 1;
    const size_t cbStart = contents.Size();
    for (;;) {
        const size_t cbRead = contents.Size() - cbStart;
        // One byte past the limit tells a file of exactly cbLimit from a longer one.
        const size_t cbChunk = cbLimit + 1 - cbRead < cbPiece ? cbLimit + 1 - cbRead : cbPiece;
        uint8_t* pb = contents.Grow(cbChunk);
        const ssize_t cb = read(fd, pb, cbChunk);
        contents.Truncate(contents.Size() - cbChunk + (cb > 0 ? static_cast<size_t>(cb) : 0));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return errno;
        if (cb == 0)
            return 0;
        if (contents.Size() - cbStart > cbLimit)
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

FolderListing::FolderListing(int fdFolder, const char* pszPath)
{
    const int fd = openat(fdFolder, pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && (m_pDir = fdopendir(fd)) == nullptr)
        close(fd);
}

FolderListing::~FolderListing()
{
    if (m_pDir != nullptr)
        closedir(m_pDir);
}

const char* FolderListing::Next()
{
    if (m_pDir == nullptr || m_bFailed)
        return nullptr;
    errno = 0;
    const dirent* pEntry = readdir(m_pDir);
    m_bFailed = pEntry == nullptr && errno != 0;
    return pEntry != nullptr ? pEntry->d_name : nullptr;
}
