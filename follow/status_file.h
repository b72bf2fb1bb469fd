// The companion's status file, $XDG_RUNTIME_DIR/pellarin/status
// (common/status_format.h): written whole, a new file renamed
// over the old, and only when what it says has changed; removed when the
// companion ends, when it is still the file this companion wrote. Written
// only through the runtime folder's descriptor that the run channel opened
// and checked (run_channel.h): a folder removed and made again by another
// is never touched.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "common/status_format.h"

class StatusFile {
public:
    StatusFile() = default;
    // Removes the file it wrote, when it is still there.
    ~StatusFile();
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    // Where it may write: the runtime folder, once found the companion's
    // own; the descriptor stays the caller's and open while this lives.
    void Enable(int fdFolder) { m_fdFolder = fdFolder; }
    void Publish(const CompanionStatus& status);

private:
    int m_fdFolder = -1;
    ino_t m_nInode = 0;  // the file written last
    bool m_bWritten = false;
    bool m_bFailureSaid = false;
    char m_szLast[4096] = "";
};
