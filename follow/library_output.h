// What libraries print on standard output, said in the companion's log.
// libddcutil prints lines of its own there (when there is no
// /sys/class/drm, for one), which the journal would show unprefixed among
// the companion's lines. The companion prints nothing on standard output
// once it runs, so standard output becomes a pipe of its own: each line
// that arrives is said as "pellarin-follow: libddcutil: <line>". Its write
// end never blocks a library's thread: a line that finds the pipe full is
// lost.
#pragma once

#include <stddef.h>

#include "platform/posix/file.h"

class LibraryOutput {
public:
    LibraryOutput() = default;
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // Makes standard output the pipe, line-buffered; false (standard output
    // left as it was) when it cannot.
    bool Open();
    // The pipe's end to wait on; -1 when not open.
    int Fd() const { return m_read.Get(); }
    // Says every whole line that has arrived; never blocks.
    void Drain();
    // At the end: what has arrived, a last partial line too.
    void Finish();

private:
    void SayLine();

    FileDescriptor m_read;
    char m_szLine[256] = "";
    size_t m_cchLine = 0;
    bool m_bCut = false;  // the line was longer than m_szLine holds
};
