// The companion's status file, $XDG_RUNTIME_DIR/pellarin/status
// (platform/posix/companion_status.h): written whole, a new file renamed
// over the old, and only when what it says has changed; removed when the
// companion ends. Written only in the runtime folder that the run channel
// has checked and holds (run_channel.h).
#pragma once

#include <stddef.h>

#include "platform/posix/companion_status.h"

class StatusFile {
public:
    StatusFile() = default;
    // Removes the file it wrote.
    ~StatusFile();
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    // Where it may write: only after the runtime folder was found the
    // companion's own.
    void Enable() { m_bEnabled = true; }
    void Publish(const CompanionStatus& status);

private:
    bool m_bEnabled = false;
    bool m_bWritten = false;
    bool m_bFailureSaid = false;
    char m_szLast[4096] = "";
};
