#include "follow/status_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/file.h"

StatusFile::~StatusFile()
{
    char szPath[256];
    if (m_bWritten && CompanionStatusPath(szPath, sizeof(szPath)))
        unlink(szPath);
}

void StatusFile::Publish(const CompanionStatus& status)
{
    char szText[sizeof(m_szLast)];
    const size_t cchText = FormatCompanionStatus(status, szText, sizeof(szText));
    char szPath[256], szNew[sizeof(szPath) + 4];
    if (!m_bEnabled || cchText == 0 || strcmp(szText, m_szLast) == 0 || !CompanionStatusPath(szPath, sizeof(szPath)))
        return;
    snprintf(szNew, sizeof(szNew), "%s.new", szPath);
    // The folder is the companion's own and private; the new file is made
    // afresh, never through a link, and renamed over the old one whole.
    unlink(szNew);
    FileDescriptor file(open(szNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    int nErrno = file.IsOpen() ? WriteAll(file.Get(), szText, cchText) : errno;
    if (nErrno == 0 && !file.Close())
        nErrno = errno;
    if (nErrno == 0 && rename(szNew, szPath) != 0)
        nErrno = errno;
    if (nErrno != 0) {
        unlink(szNew);
        if (!m_bFailureSaid)
            fprintf(stderr, "pellarin-follow: its status cannot be written to %s: %s\n", szPath, strerror(nErrno));
        m_bFailureSaid = true;
        return;
    }
    m_bFailureSaid = false;
    m_bWritten = true;
    memcpy(m_szLast, szText, cchText + 1);
}
