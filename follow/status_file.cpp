#include "follow/status_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file.h"

namespace {

const char s_szName[] = "status";
const char s_szNewName[] = "status.new";

}  // namespace

StatusFile::~StatusFile()
{
    // Only the file this companion wrote: one that another has put in its
    // place since stays, and a folder removed and made again is not this
    // one's (the descriptor still names the old).
    struct stat st;
    if (m_bWritten && fstatat(m_fdFolder, s_szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_ino == m_nInode)
        unlinkat(m_fdFolder, s_szName, 0);
}

void StatusFile::Publish(const CompanionStatus& status)
{
    char szText[sizeof(m_szLast)];
    const size_t cchText = FormatCompanionStatus(status, szText, sizeof(szText));
    if (m_fdFolder < 0 || cchText == 0 || strcmp(szText, m_szLast) == 0)
        return;
    // The folder is the companion's own and private, opened and checked by
    // the run channel; the new file is made afresh, never through a link,
    // and renamed over the old one whole.
    unlinkat(m_fdFolder, s_szNewName, 0);
    FileDescriptor file(openat(m_fdFolder, s_szNewName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    int nErrno = file.IsOpen() ? WriteAll(file.Get(), szText, cchText) : errno;
    if (nErrno == 0 && fstat(file.Get(), &st) != 0)
        nErrno = errno;
    if (nErrno == 0 && !file.Close())
        nErrno = errno;
    if (nErrno == 0 && renameat(m_fdFolder, s_szNewName, m_fdFolder, s_szName) != 0)
        nErrno = errno;
    if (nErrno != 0) {
        unlinkat(m_fdFolder, s_szNewName, 0);
        if (!m_bFailureSaid) {
            char szPath[256];
            if (!CompanionStatusPath(szPath, sizeof(szPath)))
                snprintf(szPath, sizeof(szPath), "%s", s_szName);
            fprintf(stderr, "pellarin-follow: its status cannot be written to %s: %s\n", szPath, strerror(nErrno));
        }
        m_bFailureSaid = true;
        return;
    }
    m_bFailureSaid = false;
    m_bWritten = true;
    m_nInode = st.st_ino;
    memcpy(m_szLast, szText, cchText + 1);
}
