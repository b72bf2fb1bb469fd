#include "platform/posix/file.h"

#include <errno.h>
#include <stddef.h>

int OpenRegularFile(int fdFolder, const char* pszPath, FileDescriptor& file, struct stat* pst)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    file.Reset(SysOpenAt(fdFolder, pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return errno;
    struct stat st;
    if (SysFstat(file.Get(), &st) != 0)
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
    const ssize_t cb = SysRead(file.Get(), pszLine, cbLine - 1);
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
    return SysStat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

int ReadAll(int fd, Bytes& contents, size_t cbLimit)
{
    char ach[16 * 1024];
    size_t cbRead = 0;
    for (;;) {
        const ssize_t cb = SysRead(fd, ach, sizeof(ach));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return errno;
        if (cb == 0)
            return 0;
        cbRead += static_cast<size_t>(cb);
        if (cbRead > cbLimit)
            return EFBIG;
        contents.Append(ach, static_cast<size_t>(cb));
    }
}

int WriteAll(int fd, const void* pv, size_t cb)
{
    const char* p = static_cast<const char*>(pv);
    while (cb > 0) {
        const ssize_t cbWritten = SysWrite(fd, p, cb);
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
    : m_folder(SysOpenAt(fdFolder, pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

const char* FolderListing::Next()
{
    // The kernel's record: inode, offset, record length, type, name.
    struct Record {
        uint64_t ino;
        int64_t off;
        unsigned short cbRecord;
        unsigned char type;
        char szName[1];
    };
    if (!m_folder.IsOpen() || m_bFailed)
        return nullptr;
    if (m_cbNext >= m_cbFilled) {
        ssize_t cb;
        do
            cb = SysGetdents64(m_folder.Get(), m_ach, sizeof(m_ach));
        while (cb < 0 && errno == EINTR);
        m_bFailed = cb < 0;
        if (cb <= 0)
            return nullptr;
        m_cbFilled = static_cast<size_t>(cb);
        m_cbNext = 0;
    }
    const Record* pRecord = reinterpret_cast<const Record*>(m_ach + m_cbNext);
    m_cbNext += pRecord->cbRecord;
    return pRecord->szName;
}
