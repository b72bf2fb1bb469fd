#include "devices/panel/panel.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/common/device.h"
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

// root/panel/attribute, in a buffer of PATH_MAX bytes; false when too long.
bool AttributePath(const char* pszPanel, const char* pszAttribute, char* pszPath)
{
    const int cch = snprintf(pszPath, PATH_MAX, "%s/%s/%s", PanelRoot(), pszPanel, pszAttribute);
    return cch > 0 && cch < PATH_MAX;
}

// The first line of a small attribute file, without its line end.
bool ReadAttribute(const char* pszPath, char* pszValue, size_t cbValue)
{
    FileDescriptor file;
    if (OpenRegularFile(AT_FDCWD, pszPath, file) != 0)
        return false;
    const ssize_t cb = SysRead(file.Get(), pszValue, cbValue - 1);
    if (cb < 0)
        return false;
    size_t cch = 0;
    while (cch < static_cast<size_t>(cb) && pszValue[cch] != '\n')
        ++cch;
    pszValue[cch] = 0;
    return true;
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
    return AttributePath(pszPanel, pszAttribute, szPath) && ReadAttribute(szPath, szValue, sizeof(szValue)) &&
           ParseCount(szValue, pn);
}

// The panel types in the order in which they are preferred.
int TypeRank(const char* pszPanel)
{
    static const char* const s_apszTypes[] = {"firmware", "platform", "raw"};
    char szPath[PATH_MAX];
    char szType[32];
    if (!AttributePath(pszPanel, "type", szPath) || !ReadAttribute(szPath, szType, sizeof(szType)))
        return 3;
    for (int i = 0; i < 3; ++i)
        if (strcmp(szType, s_apszTypes[i]) == 0)
            return i;
    return 3;
}

bool IsPanel(const char* pszPanel)
{
    int32_t nMaxRaw = 0;
    return pszPanel[0] != '.' && strchr(pszPanel, '/') == nullptr && ReadNumber(pszPanel, "max_brightness", &nMaxRaw) &&
           nMaxRaw > 0;
}

struct Search {
    bool bDone = false;
    char szPanel[NAME_MAX + 1] = {};
} s_search;

}  // namespace

int32_t LevelToRaw(int32_t nLevel, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nLevel <= 0 || nMaxLevel <= 0)
        return 0;
    if (nLevel >= nMaxLevel)
        return nMaxRaw;
    const int64_t nRaw =
        (2 * static_cast<int64_t>(nLevel) * nMaxRaw + nMaxLevel) / (2 * static_cast<int64_t>(nMaxLevel));
    return nRaw < 1 ? 1 : static_cast<int32_t>(nRaw);
}

int32_t RawToLevel(int32_t nRaw, int32_t nMaxLevel, int32_t nMaxRaw)
{
    if (nRaw <= 0 || nMaxLevel <= 0 || nMaxRaw <= 0)
        return 0;
    if (nRaw >= nMaxRaw)
        return nMaxLevel;
    // The nearest L to nRaw * nMaxLevel / nMaxRaw, a half rounding up.
    return static_cast<int32_t>((2 * static_cast<int64_t>(nRaw) * nMaxLevel + nMaxRaw) /
                                (2 * static_cast<int64_t>(nMaxRaw)));
}

void ForgetPanel()
{
    s_search = Search();
}

const char* FindPanel()
{
    if (s_search.bDone)
        return s_search.szPanel[0] != 0 ? s_search.szPanel : nullptr;
    s_search.bDone = true;
    char szNamed[NAME_MAX + 1] = {};
    const bool bNamed = ReadStoredText(s_szPanelValue, szNamed, sizeof(szNamed));
    if (bNamed) {
        if (IsPanel(szNamed))
            memcpy(s_search.szPanel, szNamed, sizeof(szNamed));
    } else {
        FolderListing folder(AT_FDCWD, PanelRoot());
        int nBestRank = 4;
        while (const char* pszName = folder.Next()) {
            if (strlen(pszName) > NAME_MAX || !IsPanel(pszName))
                continue;
            const int nRank = TypeRank(pszName);
            if (nRank < nBestRank || (nRank == nBestRank && strcmp(pszName, s_search.szPanel) < 0)) {
                nBestRank = nRank;
                strcpy(s_search.szPanel, pszName);
            }
        }
    }
    if (s_search.szPanel[0] == 0) {
        if (bNamed)
            fprintf(stderr, "pellarin: no backlight \"%s\" in %s (the registry value Panel names it)\n", szNamed,
                    PanelRoot());
        else
            fprintf(stderr, "pellarin: no backlight found in %s\n", PanelRoot());
        return nullptr;
    }
    return s_search.szPanel;
}

bool ReadShownLevel(const char* pszPanel, int32_t* pnLevel)
{
    int32_t nRaw = 0, nMaxRaw = 0;
    if (!ReadNumber(pszPanel, "max_brightness", &nMaxRaw) ||
        (!ReadNumber(pszPanel, "actual_brightness", &nRaw) && !ReadNumber(pszPanel, "brightness", &nRaw)))
        return false;
    *pnLevel = RawToLevel(nRaw, StoredLevelOr(g_szMaxBrightness, DEVICE_DEFAULT_MAX), nMaxRaw);
    return true;
}

bool ShowLevel(const char* pszPanel, int32_t nLevel)
{
    int32_t nMaxRaw = 0;
    char szPath[PATH_MAX];
    if (!ReadNumber(pszPanel, "max_brightness", &nMaxRaw) || !AttributePath(pszPanel, "brightness", szPath)) {
        fprintf(stderr, "pellarin: backlight %s: its max_brightness cannot be read\n", pszPanel);
        return false;
    }
    const int32_t nRaw = LevelToRaw(nLevel, StoredLevelOr(g_szMaxBrightness, DEVICE_DEFAULT_MAX), nMaxRaw);
    char szRaw[16];
    const int cchRaw = snprintf(szRaw, sizeof(szRaw), "%ld\n", static_cast<long>(nRaw));
    FileDescriptor file(SysOpen(szPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int nErrno = file.IsOpen() ? WriteAll(file.Get(), szRaw, static_cast<size_t>(cchRaw)) : errno;
    if (nErrno == 0 && !file.Close())
        nErrno = errno;
    if (nErrno == 0)
        return true;
    char szWhy[256];
    if (LogindSetBrightness(pszPanel, static_cast<uint32_t>(nRaw), szWhy, sizeof(szWhy)))
        return true;
    fprintf(stderr, "pellarin: backlight %s: level %ld (raw %ld) not shown: writing %s: %s; %s\n", pszPanel,
            static_cast<long>(nLevel), static_cast<long>(nRaw), szPath, strerror(nErrno), szWhy);
    return false;
}

bool IsOnExternalPower()
{
    uint8_t abPowerStatus[CORE_POWER_STATUS_SIZE] = {};
    CoreGetSystemPowerStatusEx2(abPowerStatus, sizeof(abPowerStatus), 1);
    return abPowerStatus[0] == CORE_AC_LINE_ONLINE;
}
