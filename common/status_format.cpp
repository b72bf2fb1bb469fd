/*
 * Turns a CompanionStatus into lines of text and back. Writing goes through one bounded append,
 * and a piece that does not fit voids the whole text. Reading splits the text at newlines, demands
 * the format line first and hands the later lines to ParseLine, which chooses by the first word
 * what to read next. The words of a line are consumed from the front through a Line cursor. A fact
 * that is left out or refused keeps its default, and the caller's status is assigned only after
 * the whole text has been gone through.
 */
#include "common/status_format.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/light_bands.h"
#include "common/runtime.h"

namespace {

// The reader matches these two words as its own literals, so a change here needs the same change
// in ParseCompanionStatus.
const char s_szFormatLine[] = "pellarin-follow 1";

// Indexed by SensorState in both directions, so the order must stay the enum's: kClaimed is 2, and
// entry 2 is "claimed".
const char* const s_apszSensorStates[] = {"off", "waiting", "claimed", "none"};

// One line being read: its words are taken from the front.
struct Line {
    // The text is not zero-terminated at a line's end, so every scan has to stop at pchEnd.
    const char* pch;
    const char* pchEnd;

    bool AtEnd() const { return pch == pchEnd; }
    // The word, then one space or the line's end.
    bool Skip(const char* pszWord)
    {
        const size_t cch = strlen(pszWord);
        if (static_cast<size_t>(pchEnd - pch) < cch || memcmp(pch, pszWord, cch) != 0)
            return false;
        const char* pchAfter = pch + cch;
        // Only a whole word matches: on "monitors 2", Skip("monitor") meets the 's' and fails with
        // pch unmoved, so the caller can try another word.
        if (pchAfter != pchEnd && *pchAfter != ' ')
            return false;
        pch = pchAfter == pchEnd ? pchAfter : pchAfter + 1;
        return true;
    }
    // A decimal integer within nLow..nHigh, then one space or the end.
    bool Integer(int64_t nLow, int64_t nHigh, int64_t* pn)
    {
        // Works on a copy of pch, so that a refused number leaves the line where it was.
        const char* p = pch;
        const bool bNegative = p != pchEnd && *p == '-';
        if (bNegative)
            ++p;
        int64_t n = 0;
        int cDigits = 0;
        for (; p != pchEnd && *p >= '0' && *p <= '9'; ++p, ++cDigits) {
            // A thirteenth digit is refused, which keeps n below 10^12 and far from overflow
            // before the range is checked. Leading zeros count as digits too.
            if (cDigits >= 12)
                return false;
            n = n * 10 + (*p - '0');
        }
        // Refuses an empty word, a lone "-" and a number with something stuck to it, such as
        // "12x".
        if (cDigits == 0 || (p != pchEnd && *p != ' '))
            return false;
        if (bNegative)
            n = -n;
        if (n < nLow || n > nHigh)
            return false;
        *pn = n;
        pch = p == pchEnd ? p : p + 1;
        return true;
    }
    // A finite reading of 0 or more, then one space.
    bool Reading(double* pd)
    {
        char sz[32];
        const char* pchSpace = static_cast<const char*>(memchr(pch, ' ', static_cast<size_t>(pchEnd - pch)));
        // The space is required because a unit must follow the number; the length limit leaves
        // room in sz for the zero that strtod needs.
        if (pchSpace == nullptr || pchSpace == pch || static_cast<size_t>(pchSpace - pch) >= sizeof(sz))
            return false;
        // Keeps out what strtod would otherwise take: leading white space, hexadecimal, "inf" and
        // "nan".
        for (const char* p = pch; p != pchSpace; ++p)
            if ((*p < '0' || *p > '9') && *p != '.' && *p != 'e' && *p != 'E' && *p != '+' && *p != '-')
                return false;
        memcpy(sz, pch, static_cast<size_t>(pchSpace - pch));
        sz[pchSpace - pch] = 0;
        char* pszEnd = nullptr;
        const double d = strtod(sz, &pszEnd);
        // The characters alone do not make a number: "1.2.3" stops strtod early, and "1e999"
        // becomes infinite.
        if (*pszEnd != 0 || !isfinite(d) || d < 0)
            return false;
        *pd = d;
        pch = pchSpace + 1;
        return true;
    }
};

// The index of the matching word is the state. Without a match *pState keeps its value.
bool ParseSensor(Line& line, SensorState* pState)
{
    for (size_t i = 0; i < sizeof(s_apszSensorStates) / sizeof(s_apszSensorStates[0]); ++i)
        if (line.Skip(s_apszSensorStates[i]) && line.AtEnd()) {
            *pState = static_cast<SensorState>(i);
            return true;
        }
    return false;
}

// "monitor LEVEL MAX NAME": the name is the rest of the line, printable
// (no control character), cut to fit.
bool ParseMonitor(Line& line, CompanionMonitor* pMonitor)
{
    int64_t nLevel = 0, nMax = 0;
    // A maximum of 0 is refused, and so is a line without a name. The level is not compared with
    // the maximum.
    if (!line.Integer(0, INT32_MAX, &nLevel) || !line.Integer(1, INT32_MAX, &nMax) || line.AtEnd())
        return false;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise count as below 0x20.
    for (const char* p = line.pch; p != line.pchEnd; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return false;
    size_t cch = static_cast<size_t>(line.pchEnd - line.pch);
    if (cch >= sizeof(pMonitor->szName))
        cch = sizeof(pMonitor->szName) - 1;
    pMonitor->nLevel = static_cast<int32_t>(nLevel);
    pMonitor->nMax = static_cast<int32_t>(nMax);
    memcpy(pMonitor->szName, line.pch, cch);
    pMonitor->szName[cch] = 0;
    return true;
}

// One line of the file into the status; a line that is not understood is
// left out whole.
void ParseLine(Line line, CompanionStatus* pStatus)
{
    // The line is a copy, so moving through it does not disturb the caller's.
    int64_t n = 0;
    if (line.Skip("pid")) {
        if (line.Integer(1, INT32_MAX, &n) && line.AtEnd())
            pStatus->nPid = static_cast<long>(n);
    } else if (line.Skip("sensor")) {
        ParseSensor(line, &pStatus->sensor);
    } else if (line.Skip("reading")) {
        double d = 0;
        if (line.Reading(&d)) {
            // "of-100" is tried only when "lux" did not match; nothing is stored until the unit is
            // known and the line has ended.
            const bool bLux = line.Skip("lux"), bVendor = !bLux && line.Skip("of-100");
            if ((bLux || bVendor) && line.AtEnd()) {
                pStatus->bReading = true;
                pStatus->dReading = d;
                pStatus->bVendorUnit = bVendor;
            }
        }
    } else if (line.Skip("band")) {
        if (line.Integer(0, LIGHT_BANDS - 1, &n) && line.AtEnd())
            pStatus->nBand = static_cast<int>(n);
    } else if (line.Skip("level")) {
        // Zero is refused because nLevel 0 already means that no level was shown.
        if (line.Integer(1, INT32_MAX, &n) && line.AtEnd())
            pStatus->nLevel = static_cast<int32_t>(n);
    } else if (line.Skip("power")) {
        const bool bExternal = line.Skip("external"), bBattery = !bExternal && line.Skip("battery");
        if ((bExternal || bBattery) && line.AtEnd()) {
            pStatus->bPowerKnown = true;
            pStatus->bExternalPower = bExternal;
        }
    } else if (line.Skip("monitors")) {
        if (line.Integer(-1, INT32_MAX, &n) && line.AtEnd())
            pStatus->nMonitors = static_cast<int>(n);
    } else if (line.Skip("monitor")) {
        CompanionMonitor monitor;
        // The count is tested first, so lines beyond the array's size are dropped. A refused line
        // does not advance nListed, which leaves no gap in the array.
        if (pStatus->nListed < COMPANION_STATUS_MAX_MONITORS && ParseMonitor(line, &monitor))
            pStatus->aMonitors[pStatus->nListed++] = monitor;
    }
}

}  // namespace

bool CompanionStatusPath(char* pszPath, size_t cbPath)
{
    return RuntimePath(RUNTIME_STATUS_NAME, pszPath, cbPath);
}

// A value outside the table answers "none"; a negative one becomes a huge index through the cast
// and ends there too.
const char* SensorStateName(SensorState state)
{
    const size_t i = static_cast<size_t>(state);
    return i < sizeof(s_apszSensorStates) / sizeof(s_apszSensorStates[0]) ? s_apszSensorStates[i] : "none";
}

size_t FormatCompanionStatus(const CompanionStatus& status, char* pszText, size_t cbText)
{
    size_t cchText = 0;
    bool bFits = cbText != 0;
    auto add = [&](const char* pszFormat, auto... args) {
        if (!bFits)
            return;
        const int cch = snprintf(pszText + cchText, cbText - cchText, pszFormat, args...);
        // snprintf answers the length it wanted to write. A length equal to the room left means
        // the terminator displaced the last character, so 10 characters in 10 bytes do not fit.
        // Once bFits is false, later calls add nothing.
        bFits = cch >= 0 && static_cast<size_t>(cch) < cbText - cchText;
        if (bFits)
            cchText += static_cast<size_t>(cch);
    };
    add("%s\npid %ld\nsensor %s\n", s_szFormatLine, status.nPid, SensorStateName(status.sensor));
    // Facts not known yet are left out, and the reader's defaults then say the same.
    if (status.bReading)
        add("reading %.10g %s\n", status.dReading, status.bVendorUnit ? "of-100" : "lux");
    if (status.nBand >= 0)
        add("band %d\n", status.nBand);
    if (status.nLevel > 0)
        add("level %ld\n", static_cast<long>(status.nLevel));
    if (status.bPowerKnown)
        add("power %s\n", status.bExternalPower ? "external" : "battery");
    add("monitors %d\n", status.nMonitors);
    for (int i = 0; i < status.nListed && i < COMPANION_STATUS_MAX_MONITORS; ++i) {
        const CompanionMonitor& monitor = status.aMonitors[i];
        add("monitor %ld %ld %s\n", static_cast<long>(monitor.nLevel), static_cast<long>(monitor.nMax), monitor.szName);
    }
    if (!bFits) {
        // Clears the pieces already written, so that a caller never sees half a status.
        if (cbText != 0)
            pszText[0] = 0;
        return 0;
    }
    return cchText;
}

bool ParseCompanionStatus(const char* pchText, size_t cchText, CompanionStatus* pStatus)
{
    if (cchText > COMPANION_STATUS_MAX_BYTES)
        return false;
    const char* const pchEnd = pchText + cchText;
    const char* pchLine = pchText;
    bool bFormat = false;
    // Filled apart from *pStatus, which a refused text therefore leaves untouched.
    CompanionStatus status;
    while (pchLine < pchEnd) {
        const char* pchNewline = static_cast<const char*>(memchr(pchLine, '\n', static_cast<size_t>(pchEnd - pchLine)));
        // A last line without a newline is still read.
        const char* pchLineEnd = pchNewline != nullptr ? pchNewline : pchEnd;
        Line line = {pchLine, pchLineEnd};
        // Accepts lines ending in CR LF; the emptiness test keeps the look back within the line.
        if (line.pch != line.pchEnd && line.pchEnd[-1] == '\r')
            --line.pchEnd;
        // A zero byte ends no line and belongs in none: such a line is skipped.
        if (memchr(line.pch, 0, static_cast<size_t>(line.pchEnd - line.pch)) == nullptr) {
            if (!bFormat) {
                // The first line says what the file is; nothing else is read
                // from a file that is not a companion's status of this format.
                if (!(line.Skip("pellarin-follow") && line.Skip("1") && line.AtEnd()))
                    return false;
                bFormat = true;
            } else {
                ParseLine(line, &status);
            }
        } else if (!bFormat) {
            return false;
        }
        pchLine = pchNewline != nullptr ? pchNewline + 1 : pchEnd;
    }
    // Reached without the format line only when the text is empty.
    if (!bFormat)
        return false;
    *pStatus = status;
    return true;
}
