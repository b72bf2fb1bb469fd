#include "devices/panel/companion_status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/panel/companion_name.h"
#include "platform/posix/file.h"

bool ReadCompanionStatus(CompanionStatus* pStatus)
{
    char szPath[4096];
    if (!CompanionStatusPath(szPath, sizeof(szPath)))
        return false;
    // The companion writes the file itself, a new file renamed over the old,
    // so a symbolic link in its place is none of its doing: not followed.
    // O_NONBLOCK: a FIFO there would otherwise wait for a writer.
    const FileDescriptor file(open(szPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file.IsOpen() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (geteuid() != 0 && st.st_uid != geteuid()) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > COMPANION_STATUS_MAX_BYTES)
        return false;
    Bytes text;
    if (ReadAll(file.Get(), static_cast<size_t>(st.st_size), text, COMPANION_STATUS_MAX_BYTES) != 0)
        return false;
    return ParseCompanionStatus(text.Chars(), text.Size(), pStatus);
}

const char* MonitorsShowNothingWhy(bool bRunning, const CompanionStatus* pStatus)
{
    if (!bRunning)
        return "pellarin-follow, which sets the monitors, is not running";
    if (pStatus == nullptr || pStatus->nMonitors < 1)
        return "pellarin-follow has found no monitor that takes brightness over DDC/CI";
    return nullptr;
}

bool IsCompanionRunning()
{
    // The companion holds its name for its whole life, whatever the state
    // of the runtime folder (companion_name.h).
    return CompanionProcess() != 0;
}
