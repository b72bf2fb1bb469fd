/*
 * Turns a power source and a level into one newline-terminated text line and parses such a line
 * back, both directions sharing the same word constants so that they stay in step.
 */
#include "common/announcement.h"

#include <stdio.h>
#include <string.h>

namespace {

const char s_szPrefix[] = "pellarin 1 ";
const char s_szExternal[] = "external";
const char s_szBattery[] = "battery";

}  // namespace

size_t FormatAnnouncement(bool bExternalPower, int32_t nLevel, char* pszText, size_t cbText)
{
    const int cch = snprintf(pszText, cbText, "%s%s %d\n", s_szPrefix, bExternalPower ? s_szExternal : s_szBattery,
                             static_cast<int>(nLevel));
    // snprintf reports the length it needed without the terminator, so a result equal to cbText
    // already means truncation.
    if (cch <= 0 || static_cast<size_t>(cch) >= cbText) {
        if (cbText != 0)
            pszText[0] = 0;
        return 0;
    }
    return static_cast<size_t>(cch);
}

bool ParseAnnouncement(const char* pchText, size_t cchText, bool* pbExternalPower, int32_t* pnLevel)
{
    const char* pch = pchText;
    const char* const pchEnd = pchText + cchText;
    // Moves pch only on a full match, so after a failed word the next alternative is tried from
    // the same place.
    auto skip = [&](const char* pszWord) {
        const size_t cch = strlen(pszWord);
        if (static_cast<size_t>(pchEnd - pch) < cch || memcmp(pch, pszWord, cch) != 0)
            return false;
        pch += cch;
        return true;
    };
    if (cchText > ANNOUNCEMENT_MAX_CHARS || !skip(s_szPrefix))
        return false;
    bool bExternalPower = false;
    if (skip(s_szExternal))
        bExternalPower = true;
    else if (!skip(s_szBattery))
        return false;
    if (!skip(" "))
        return false;
    const bool bNegative = skip("-");
    int64_t nLevel = 0;
    int cDigits = 0;
    // Takes at most eleven digits, which cannot overflow int64_t; an eleventh is rejected below.
    for (; pch < pchEnd && *pch >= '0' && *pch <= '9' && cDigits <= 10; ++pch, ++cDigits)
        nLevel = nLevel * 10 + (*pch - '0');
    if (bNegative)
        nLevel = -nLevel;
    // Checked after negation, so -2147483648 passes but 2147483648 fails.
    if (cDigits == 0 || cDigits > 10 || nLevel > INT32_MAX || nLevel < INT32_MIN || pchEnd - pch != 1 || *pch != '\n')
        return false;
    *pbExternalPower = bExternalPower;
    *pnLevel = static_cast<int32_t>(nLevel);
    return true;
}
