/*
 * Turns a folder of backlights into one chosen panel, its raw range and the mapping of levels onto
 * it. Every attribute goes the same way: a path is built in a caller's buffer, the file's first
 * line is read and the text is parsed or compared. ChoosePanel puts each candidate through IsPanel
 * and ranks those that pass by their type. Nothing is kept between calls, so the environment and
 * the files are read afresh each time.
 */
#include "devices/panel/panel_folder.h"

#include <stdlib.h>
#include <string.h>

#include "platform/posix/file.h"

namespace {

// Appends the text at pch, within pchEnd; false when it does not fit.
bool AppendText(char*& pch, const char* pchEnd, const char* psz)
{
    for (; *psz != 0; ++psz) {
        // One byte stays free for the terminator. On failure the text so far is left without one,
        // so a caller must not use the buffer.
        if (pch + 1 >= pchEnd)
            return false;
        *pch++ = *psz;
    }
    *pch = 0;
    return true;
}

// A whole decimal number 0..INT32_MAX.
bool ParseCount(const char* psz, int32_t* pn)
{
    // Wider than the result, so that one more digit cannot overflow before the check: 2147483648
    // is held whole and then refused.
    int64_t n = 0;
    if (*psz < '0' || *psz > '9')
        return false;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        if (n > INT32_MAX)
            return false;
    }
    *pn = static_cast<int32_t>(n);
    // Text after the digits, as in "12x", fails here although *pn already holds 12: go by the
    // answer, not by the number.
    return *psz == 0;
}

// The panel types in the order in which they are preferred.
int TypeRank(const char* pszPanel)
{
    static const char* const s_apszTypes[] = {"firmware", "platform", "raw"};
    char szPath[PATH_MAX];
    char szType[32];
    // A panel whose type cannot be read ranks with the unknown types, last but still eligible.
    if (!PanelAttributePath(pszPanel, "type", szPath) || !ReadFirstLine(AT_FDCWD, szPath, szType, sizeof(szType)))
        return 3;
    for (int i = 0; i < 3; ++i)
        if (TextEquals(szType, s_apszTypes[i]))
            return i;
    return 3;
}

}  // namespace

const char* PanelFolder()
{
    const char* pszFolder = getenv("PELLARIN_BACKLIGHT");
    return pszFolder != nullptr && *pszFolder != 0 ? pszFolder : PANEL_SYSTEM_FOLDER;
}

bool PanelAttributePath(const char* pszPanel, const char* pszAttribute, char* pszPath)
{
    char* pch = pszPath;
    const char* pchEnd = pszPath + PATH_MAX;
    return AppendText(pch, pchEnd, PanelFolder()) && AppendText(pch, pchEnd, "/") &&
           AppendText(pch, pchEnd, pszPanel) && AppendText(pch, pchEnd, "/") && AppendText(pch, pchEnd, pszAttribute);
}

bool ReadPanelNumber(const char* pszPanel, const char* pszAttribute, int32_t* pn)
{
    char szPath[PATH_MAX];
    char szValue[32];
    return PanelAttributePath(pszPanel, pszAttribute, szPath) &&
           ReadFirstLine(AT_FDCWD, szPath, szValue, sizeof(szValue)) && ParseCount(szValue, pn);
}

bool IsPanel(const char* pszPanel, int32_t* pnMaxRaw)
{
    size_t cch = 0;
    for (; pszPanel[cch] != 0; ++cch)
        if (pszPanel[cch] == '/')
            return false;
    // The leading dot also rules out "." and "..", which a folder listing may hold. The name is
    // checked before any file is opened.
    return cch > 0 && pszPanel[0] != '.' && cch <= NAME_MAX && ReadPanelNumber(pszPanel, "max_brightness", pnMaxRaw) &&
           *pnMaxRaw > 0;
}

bool ChoosePanel(const char* pszNamed, char* pszPanel, int32_t* pnMaxRaw)
{
    pszPanel[0] = 0;
    const char* const pchPanelEnd = pszPanel + NAME_MAX + 1;
    if (pszNamed != nullptr) {
        char* pch = pszPanel;
        if (!IsPanel(pszNamed, pnMaxRaw) || !AppendText(pch, pchPanelEnd, pszNamed)) {
            pszPanel[0] = 0;
            return false;
        }
        return true;
    }
    // Types are read only when there is a choice to make.
    FolderListing folder(AT_FDCWD, PanelFolder());
    int nBestRank = -1;
    int32_t nMaxRaw = 0;
    while (const char* pszName = folder.Next()) {
        if (!IsPanel(pszName, &nMaxRaw))
            continue;
        // The first panel is kept unranked (-1) and gets its rank only when a second one turns up.
        // If "b" (raw) comes first and "a" (firmware) next, "b" becomes 2, "a" is 0 and takes its
        // place.
        if (pszPanel[0] != 0 && nBestRank < 0)
            nBestRank = TypeRank(pszPanel);
        const int nRank = pszPanel[0] != 0 ? TypeRank(pszName) : -1;
        // Equal ranks fall back to the name, so the choice does not depend on the order in which
        // the folder lists its entries.
        if (pszPanel[0] == 0 || nRank < nBestRank || (nRank == nBestRank && strcmp(pszName, pszPanel) < 0)) {
            nBestRank = nRank;
            char* pch = pszPanel;
            AppendText(pch, pchPanelEnd, pszName);
            *pnMaxRaw = nMaxRaw;
        }
    }
    return pszPanel[0] != 0;
}

Scale ChoosePanelScale(const char* pszStored, const char* pszPanel)
{
    Scale scale = Scale::kLinear;
    if (pszStored != nullptr && ParseScale(pszStored, &scale))
        return scale;
    char szPath[PATH_MAX];
    char szText[16];
    return PanelAttributePath(pszPanel, "scale", szPath) && ReadFirstLine(AT_FDCWD, szPath, szText, sizeof(szText)) &&
                   TextEquals(szText, "linear")
               ? Scale::kPerceptual
               : Scale::kLinear;
}
