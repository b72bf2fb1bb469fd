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

#include "devices/common/device.h"
#include "devices/common/say.h"
#include "devices/common/scale.h"
#include "devices/panel/logind.h"
#include "platform/core.h"
#include "platform/posix/file.h"

namespace {

const char s_szDefaultRoot[] = "/sys/class/backlight";
const char16_t s_szPanelValue[] = u"Panel";

// The folder that holds the panels.
const char* PanelRoot()
{
    const char* pszRoot = getenv("PELLARIN_BACKLIGHT");
    return pszRoot != nullptr && *pszRoot != 0 ? pszRoot : s_szDefaultRoot;
}

// Paths and numbers are made here without the C library's formatting: a
// run binds each library function it calls once, at a cost that a run of the
// device is short enough to notice (bench/run measures it).

// Appends the text at pch, within pchEnd; false when it does not fit.
bool AppendText(char*& pch, const char* pchEnd, const char* psz)
{
    for (; *psz != 0; ++psz) {
        if (pch + 1 >= pchEnd)
            return false;
        *pch++ = *psz;
    }
    *pch = 0;
    return true;
}

// root/panel/attribute, in a buffer of PATH_MAX bytes; false when too long.
bool AttributePath(const char* pszPanel, const char* pszAttribute, char* pszPath)
{
    char* pch = pszPath;
    const char* pchEnd = pszPath + PATH_MAX;
    return AppendText(pch, pchEnd, PanelRoot()) && AppendText(pch, pchEnd, "/") && AppendText(pch, pchEnd, pszPanel) &&
           AppendText(pch, pchEnd, "/") && AppendText(pch, pchEnd, pszAttribute);
}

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

// A whole decimal number 0..INT32_MAX.
bool ParseCount(const char* psz, int32_t* pn)
{
    int64_t n = 0;
    if (*psz < '0' || *psz > '9')
        return false;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        if (n > INT32_MAX)
            return false;
    }
    *pn = static_cast<int32_t>(n);
    return *psz == 0;
}

bool ReadNumber(const char* pszPanel, const char* pszAttribute, int32_t* pn)
{
    char szPath[PATH_MAX];
    char szValue[32];
    return AttributePath(pszPanel, pszAttribute, szPath) && ReadFirstLine(AT_FDCWD, szPath, szValue, sizeof(szValue)) &&
           ParseCount(szValue, pn);
}

// The panel types in the order in which they are preferred.
int TypeRank(const char* pszPanel)
{
    static const char* const s_apszTypes[] = {"firmware", "platform", "raw"};
    char szPath[PATH_MAX];
    char szType[32];
    if (!AttributePath(pszPanel, "type", szPath) || !ReadFirstLine(AT_FDCWD, szPath, szType, sizeof(szType)))
        return 3;
    for (int i = 0; i < 3; ++i)
        if (TextEquals(szType, s_apszTypes[i]))
            return i;
    return 3;
}

// A panel's name (a folder name, no path) and its raw range.
bool IsPanel(const char* pszPanel, int32_t* pnMaxRaw)
{
    size_t cch = 0;
    for (; pszPanel[cch] != 0; ++cch)
        if (pszPanel[cch] == '/')
            return false;
    return cch > 0 && pszPanel[0] != '.' && cch <= NAME_MAX && ReadNumber(pszPanel, "max_brightness", pnMaxRaw) &&
           *pnMaxRaw > 0;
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
    return ReadNumber(pszPanel, "max_brightness", pnMaxRaw);
}

// The registry value "Scale" when it names a mapping; otherwise perceptual
// for a panel whose "scale" says its raw steps are linear in light, and
// linear for the rest (the kernel's "non-linear" and "unknown", or no word),
// whose raw steps are already meant for the eye.
Scale PanelScale(const char* pszPanel)
{
    Scale scale = Scale::kLinear;
    char szText[16];
    const char* pszWhy = "";
    if (ReadStoredText(u"Scale", szText, sizeof(szText), &pszWhy) == STORED_VALUE && ParseScale(szText, &scale))
        return scale;
    char szPath[PATH_MAX];
    return AttributePath(pszPanel, "scale", szPath) && ReadFirstLine(AT_FDCWD, szPath, szText, sizeof(szText)) &&
                   TextEquals(szText, "linear")
               ? Scale::kPerceptual
               : Scale::kLinear;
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
    return realpath(PanelRoot(), szResolved) != nullptr && strcmp(szResolved, s_szDefaultRoot) == 0;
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
    const StoredValue named = ReadStoredText(s_szPanelValue, szNamed, sizeof(szNamed), &pszWhy);
    if (named == STORED_UNREADABLE)
        return nullptr;  // the registry has said why; no other panel is driven
    if (named == STORED_UNUSABLE) {
        DeviceSay("pellarin: the registry value Panel cannot name a backlight: %s", pszWhy);
        return nullptr;
    }
    if (named == STORED_VALUE) {
        if (IsPanel(szNamed, &s_search.nMaxRaw))
            memcpy(s_search.szPanel, szNamed, sizeof(szNamed));
    } else {
        // Types are read only when there is a choice to make.
        FolderListing folder(AT_FDCWD, PanelRoot());
        int nBestRank = -1;
        int32_t nMaxRaw = 0;
        while (const char* pszName = folder.Next()) {
            if (!IsPanel(pszName, &nMaxRaw))
                continue;
            if (s_search.szPanel[0] != 0 && nBestRank < 0)
                nBestRank = TypeRank(s_search.szPanel);
            const int nRank = s_search.szPanel[0] != 0 ? TypeRank(pszName) : -1;
            if (s_search.szPanel[0] == 0 || nRank < nBestRank ||
                (nRank == nBestRank && strcmp(pszName, s_search.szPanel) < 0)) {
                nBestRank = nRank;
                char* pch = s_search.szPanel;
                AppendText(pch, s_search.szPanel + sizeof(s_search.szPanel), pszName);
                s_search.nMaxRaw = nMaxRaw;
            }
        }
    }
    if (s_search.szPanel[0] == 0) {
        if (named == STORED_VALUE)
            DeviceSay("pellarin: no backlight \"%s\" in %s (the registry value Panel names it)", szNamed, PanelRoot());
        else if (bSayNone)
            DeviceSay("pellarin: no backlight found in %s", PanelRoot());
        s_search.bNone = named == STORED_NONE;
        return nullptr;
    }
    return s_search.szPanel;
}

bool ReadPanelRaw(const char* pszPanel, PanelRaw* pRaw)
{
    if (!ReadMaxRaw(pszPanel, &pRaw->nMaxRaw) ||
        (!ReadNumber(pszPanel, "actual_brightness", &pRaw->nRaw) && !ReadNumber(pszPanel, "brightness", &pRaw->nRaw)))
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
    if (!AttributePath(pszPanel, "brightness", szPath))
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
    return ReadNumber(pszPanel, "brightness", pnRaw);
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
        snprintf(szWhy, sizeof(szWhy), "; logind is asked only for a backlight under %s", s_szDefaultRoot);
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
              static_cast<long>(nRaw), PanelRoot(), pszPanel, DescribeWriteFailure(nResult), szWhy);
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
