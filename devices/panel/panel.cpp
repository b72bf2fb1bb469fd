#include "devices/panel/panel.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include "common/scale.h"
#include "devices/common/device.h"
#include "devices/common/say.h"
#include "devices/panel/logind.h"
#include "devices/panel/panel_folder.h"
#include "platform/core.h"
#include "platform/posix/file.h"

namespace {

// Numbers are written without the C library's formatting, as paths are made
// (devices/panel/panel_folder.h): a run binds each library function it
// calls once.

// The decimal text of a count, followed by a line end; answers its length.
size_t FormatCount(int32_t n, char* pszText)
{
    char achDigits[12];
    size_t cch = 0;
    do {
        achDigits[cch++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (size_t i = 0; i < cch; ++i)
        pszText[i] = achDigits[cch - 1 - i];
    pszText[cch] = '\n';
    pszText[cch + 1] = 0;
    return cch + 1;
}

// The panel found, kept for the run (ForgetPanel starts again), with its raw
// range.
struct Search {
    bool bDone = false;
    bool bNone = false;  // nothing found, nothing named
    char szPanel[NAME_MAX + 1] = {};
    int32_t nMaxRaw = 0;
} s_search;

// The panel's raw range: as read when it was found, or afresh for another.
bool ReadMaxRaw(const char* pszPanel, int32_t* pnMaxRaw)
{
    if (pszPanel == s_search.szPanel) {
        *pnMaxRaw = s_search.nMaxRaw;
        return true;
    }
    return ReadPanelNumber(pszPanel, "max_brightness", pnMaxRaw);
}

// The mapping onto the panel (devices/panel/panel_folder.h), with the
// registry value Scale when it is stored.
Scale PanelScale(const char* pszPanel)
{
    char szText[16];
    const char* pszWhy = "";
    const bool bStored = ReadStoredText(VALUE_SCALE, szText, sizeof(szText), &pszWhy) == STORED_VALUE;
    return ChoosePanelScale(bStored ? szText : nullptr, pszPanel);
}

// Writes the raw value to the panel's own brightness file: never through a
// symbolic link in its place (that would write whatever file it names), and
// only into a regular file. The panel's folder may be a link, as every folder
// under /sys/class/backlight is. Answers 0, an errno, or NOT_A_REGULAR_FILE.
int WriteBrightness(const char* pszPath, int32_t nRaw)
{
    char szRaw[16];
    const size_t cchRaw = FormatCount(nRaw, szRaw);
    FileDescriptor file(open(pszPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return errno;
    struct stat st;
    if (fstat(file.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return NOT_A_REGULAR_FILE;
    const int nErrno = WriteAll(file.Get(), szRaw, cchRaw);
    if (nErrno != 0)
        return nErrno;
    // A panel's attribute takes the number whole, but a plain file (a fake
    // panel) would keep the digits of a longer number after it: cut it
    // there. sysfs attributes, which look regular too, are left alone.
    struct statfs fs;
    if (fstatfs(file.Get(), &fs) != 0)
        return errno;
    if (fs.f_type != SYSFS_MAGIC && ftruncate(file.Get(), static_cast<off_t>(cchRaw)) != 0)
        return errno;
    return file.Close() ? 0 : errno;
}

}  // namespace

bool IsSystemPanelRoot()
{
    char szResolved[PATH_MAX];
    return realpath(PanelFolder(), szResolved) != nullptr && strcmp(szResolved, PANEL_SYSTEM_FOLDER) == 0;
}

bool HasNoPanel()
{
    return s_search.bDone && s_search.bNone;
}

void ForgetPanel()
{
    s_search = Search();
}

const char* FindPanel(bool bSayNone)
{
    if (s_search.bDone)
        return s_search.szPanel[0] != 0 ? s_search.szPanel : nullptr;
    s_search.bDone = true;
    char szNamed[NAME_MAX + 1] = {};
    const char* pszWhy = "";
    const StoredValue named = ReadStoredText(VALUE_PANEL, szNamed, sizeof(szNamed), &pszWhy);
    if (named == STORED_UNREADABLE)
        return nullptr;  // the registry has said why; no other panel is driven
    if (named == STORED_UNUSABLE) {
        DeviceSay("pellarin: the registry value Panel cannot name a backlight: %s", pszWhy);
        return nullptr;
    }
    ChoosePanel(named == STORED_VALUE ? szNamed : nullptr, s_search.szPanel, &s_search.nMaxRaw);
    if (s_search.szPanel[0] == 0) {
        if (named == STORED_VALUE)
            DeviceSay("pellarin: no backlight \"%s\" in %s (the registry value Panel names it)", szNamed,
                      PanelFolder());
        else if (bSayNone)
            DeviceSay("pellarin: no backlight found in %s", PanelFolder());
        s_search.bNone = named == STORED_NONE;
        return nullptr;
    }
    return s_search.szPanel;
}

bool ReadPanelRaw(const char* pszPanel, PanelRaw* pRaw)
{
    if (!ReadMaxRaw(pszPanel, &pRaw->nMaxRaw) || (!ReadPanelNumber(pszPanel, "actual_brightness", &pRaw->nRaw) &&
                                                  !ReadPanelNumber(pszPanel, "brightness", &pRaw->nRaw)))
        return false;
    pRaw->scale = PanelScale(pszPanel);
    return true;
}

bool ReadShownLevel(const char* pszPanel, int32_t* pnLevel)
{
    PanelRaw raw;
    if (!ReadPanelRaw(pszPanel, &raw))
        return false;
    *pnLevel = ScaleRawToLevel(raw.scale, raw.nRaw, CheckedLimits().nMax, raw.nMaxRaw);
    return true;
}

int WritePanelFile(const char* pszPanel, int32_t nRaw)
{
    char szPath[PATH_MAX];
    if (!PanelAttributePath(pszPanel, "brightness", szPath))
        return ENAMETOOLONG;
    return WriteBrightness(szPath, nRaw);
}

const char* DescribeWriteFailure(int nResult)
{
    return nResult == NOT_A_REGULAR_FILE ? "it is not a regular file"
           : nResult == ELOOP            ? "it is a symbolic link; not followed"
                                         : strerror(nResult);
}

bool MayAskLogind(int nResult)
{
    return (nResult == EACCES || nResult == EPERM || nResult == EROFS) && IsSystemPanelRoot();
}

bool ReadPanelRequested(const char* pszPanel, int32_t* pnRaw)
{
    return ReadPanelNumber(pszPanel, "brightness", pnRaw);
}

namespace {

// Writes the raw value to the panel's brightness file; when that is refused
// for permission on a panel under /sys/class/backlight, asks logind to. When
// both fail, says so in one line; nLevel (-1: none) is for that line.
bool WriteRaw(const char* pszPanel, int32_t nRaw, int32_t nLevel)
{
    const int nResult = WritePanelFile(pszPanel, nRaw);
    if (nResult == 0)
        return true;
    char szWhy[512];
    if (nResult != EACCES && nResult != EPERM && nResult != EROFS)
        szWhy[0] = 0;
    else if (!IsSystemPanelRoot())
        snprintf(szWhy, sizeof(szWhy), "; logind is asked only for a backlight under %s", PANEL_SYSTEM_FOLDER);
    else {
        szWhy[0] = ';';
        szWhy[1] = ' ';
        if (LogindSetBrightness(pszPanel, static_cast<uint32_t>(nRaw), szWhy + 2, sizeof(szWhy) - 2))
            return true;
    }
    char szLevel[32] = "";
    if (nLevel >= 0)
        snprintf(szLevel, sizeof(szLevel), "level %ld ", static_cast<long>(nLevel));
    DeviceSay("pellarin: backlight %s: %s(raw %ld) not shown: writing %s/%s/brightness: %s%s", pszPanel, szLevel,
              static_cast<long>(nRaw), PanelFolder(), pszPanel, DescribeWriteFailure(nResult), szWhy);
    return false;
}

}  // namespace

bool ShowLevel(const char* pszPanel, int32_t nLevel)
{
    const DeviceLimits limits = CheckedLimits();
    nLevel = ClampLevel(nLevel, limits);
    const Scale scale = PanelScale(pszPanel);
    // No registry lock is held while the panel is written or the bus waited
    // on: other runs go on meanwhile.
    DeviceReleaseKey();
    int32_t nMaxRaw = 0;
    if (!ReadMaxRaw(pszPanel, &nMaxRaw)) {
        DeviceSay("pellarin: backlight %s: its max_brightness cannot be read", pszPanel);
        return false;
    }
    return WriteRaw(pszPanel, ScaleLevelToRaw(scale, nLevel, limits.nMax, nMaxRaw), nLevel);
}
