/*
 * Puts a pipe in place of standard output and copies what arrives there to standard error line by
 * line; an unfinished line stays in m_szLine from one Drain to the next.
 */
#include "follow/library_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

bool LibraryOutput::Open()
{
    int afd[2];
    if (pipe2(afd, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    FileDescriptor write(afd[1]);
    m_read.Reset(afd[0]);
    // Text still buffered belongs to the old standard output; flushed after dup2 it would land in
    // the pipe.
    fflush(stdout);
    // dup2 clears O_CLOEXEC on the copy; O_NONBLOCK is the pipe's own.
    if (dup2(write.Get(), STDOUT_FILENO) < 0) {
        m_read.Close();
        return false;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}

void LibraryOutput::SayLine()
{
    m_szLine[m_cchLine] = 0;
    fprintf(stderr, "pellarin-follow: libddcutil: %s%s\n", m_szLine, m_bCut ? " [...]" : "");
    m_cchLine = 0;
    m_bCut = false;
}

void LibraryOutput::Drain()
{
    if (!m_read.IsOpen())
        return;
    for (;;) {
        char achRead[512];
        const ssize_t cb = read(m_read.Get(), achRead, sizeof(achRead));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return;  // nothing more (EAGAIN), or nothing to be done about it
        for (ssize_t i = 0; i < cb; ++i) {
            const unsigned char ch = static_cast<unsigned char>(achRead[i]);
            // At most 255 bytes are kept, leaving one for SayLine's terminator: of a 300-byte line
            // the last 45 are dropped.
            if (ch == '\n')
                SayLine();
            else if (m_cchLine + 1 < sizeof(m_szLine))
                m_szLine[m_cchLine++] = ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
            else
                m_bCut = true;
        }
    }
}

void LibraryOutput::Finish()
{
    // stdio may still hold a partial line, which must enter the pipe before Drain reads it.
    fflush(stdout);
    Drain();
    if (m_cchLine != 0 || m_bCut)
        SayLine();
}
