/*
 * Turns a filled StatusFacts into the status as aligned lines for a person or as one JSON object
 * on one line, appended to the caller's Bytes. AppendStatusText and AppendStatusJson call the
 * section helpers in a fixed order, and that order is the order of the output. The facts are read
 * and never changed, so the same facts give the same bytes. What came from the companion counts
 * only with bCompanionStatus set, and the bands and curves only with bBandsKnown; without them a
 * section says that it does not know, or writes null. Names from outside pass through AppendShown
 * or AppendJsonString, which escape them for their output.
 */
#include "host/status_report.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/light_bands.h"
#include "devices/panel/companion_status.h"
#include "platform/posix/utf.h"

namespace {

const char s_szWithoutCompanion[] = "not known without pellarin-follow";

// The sources in the order they are listed, with their names in the text and
// in JSON.
struct SourceNames {
    int nSource;
    const char* pszText;
    const char* pszJson;
};
// The facts' arrays are indexed by nSource, not by the place in this table. The loops below take
// entry 0 as the one that needs no separator before it, and entry 1 as the last column of the
// bands table, so a new order here moves both outputs consistently.
const SourceNames s_aSources[STATUS_SOURCES] = {
    {SOURCE_BATTERY, "battery", "battery"},
    {SOURCE_EXTERNAL, "external power", "external"},
};

// Formats into a fixed buffer: a piece longer than 255 bytes is cut there, so text of unknown
// length is better given to Append directly, as AppendShown does. The format attribute lets the
// compiler check the arguments, which start at the third parameter.
__attribute__((format(printf, 2, 3))) void AppendFormat(Bytes& text, const char* pszFormat, ...)
{
    char sz[256];
    va_list args;
    va_start(args, pszFormat);
    const int cch = vsnprintf(sz, sizeof(sz), pszFormat, args);
    va_end(args);
    // vsnprintf answers the length the whole text would have had, not what it stored. For a text
    // of 300 bytes cch is 300 while sz holds 255 and the zero, so the length is capped; a negative
    // answer is an error and appends nothing.
    if (cch > 0)
        text.Append(sz, static_cast<size_t>(cch) < sizeof(sz) ? static_cast<size_t>(cch) : sizeof(sz) - 1);
}

// ---- Lines for a person ----------------------------------------------------

// The length of the well-formed UTF-8 sequence at psz (within cch bytes),
// 0 when the byte there starts none.
size_t Utf8SequenceAt(const char* psz, size_t cch)
{
    const unsigned char ch = static_cast<unsigned char>(*psz);
    // The lead byte tells the length expected: 0xC3 asks for 2 bytes, 0xE2 for 3. ASCII and
    // continuation bytes (0x80 to 0xBF) get 1 and so answer 0, which is why AppendShown asks only
    // for bytes from 0x80 up.
    const size_t cbSequence = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
    // The length is compared with cch before IsValidUtf8 looks, so that a sequence cut off by the
    // end of the name is not read past it.
    return cbSequence > 1 && cbSequence <= cch && IsValidUtf8(psz, cbSequence) ? cbSequence : 0;
}

// A name from outside (a folder's, a monitor's) as one line's worth of text:
// control characters and every byte that is not part of well-formed UTF-8
// shown escaped (\xNN), so that the terminal gets text whatever the name
// holds.
void AppendShown(Bytes& text, const char* psz)
{
    const size_t cch = strlen(psz);
    for (size_t i = 0; i < cch;) {
        const unsigned char ch = static_cast<unsigned char>(psz[i]);
        const size_t cbSequence = ch >= 0x80 ? Utf8SequenceAt(psz + i, cch - i) : 1;
        // One bad byte is escaped and the scan goes on at the next one, so text after it is kept:
        // the bytes C3 28 come out as \xc3 followed by an opening parenthesis.
        if (ch < 0x20 || ch == 0x7F || cbSequence == 0) {
            AppendFormat(text, "\\x%02x", ch);
            ++i;
        } else {
            text.Append(psz + i, cbSequence);
            i += cbSequence;
        }
    }
}

void StartLine(Bytes& text, const char* pszLabel)
{
    // Values begin in column 12. An empty label gives 12 spaces, which is how continuation lines
    // are set under the value above them; a label of 12 characters or more would run into its
    // value.
    AppendFormat(text, "%-12s", pszLabel);
}

void AppendLevel(Bytes& text, const KnownLevel& level, int32_t nMax, const char* pszUnknown)
{
    if (level.bKnown)
        AppendFormat(text, "%ld of %ld", static_cast<long>(level.n), static_cast<long>(nMax));
    else
        text.Append(pszUnknown);
}

// A stored DWORD as the registry holds it, unsigned.
unsigned long StoredDword(int32_t n)
{
    // The step through uint32_t matters where long has 64 bits: a stored ffffffff is held as -1
    // and must print as 4294967295, while a direct cast would extend the sign to a 20-digit
    // number.
    return static_cast<unsigned long>(static_cast<uint32_t>(n));
}

// A stored level as the devices use it, within the limits; and what was
// stored when that differs.
void AppendStoredLevel(Bytes& text, const KnownLevel& stored, const DeviceLimits& limits)
{
    const KnownLevel used = {stored.bKnown, ClampLevel(stored.n, limits)};
    AppendLevel(text, used, limits.nMax, "none");
    // With limits of 1 to 10, a stored 12 reads "10 of 10 (stored 12)", and a stored 7 just "7 of
    // 10". The comparison is of signed values, the printing of the unsigned one.
    if (stored.bKnown && used.n != stored.n)
        AppendFormat(text, " (stored %lu)", StoredDword(stored.n));
}

void AppendPanelLine(const StatusFacts& facts, Bytes& text)
{
    StartLine(text, "panel");
    // There is no default case, so that a compiler that warns of unhandled enumerators points here
    // when PanelAbsence grows. Each case leaves the line open; the newline after the switch ends
    // it.
    switch (facts.panelAbsence) {
        case PanelAbsence::kNone:
            AppendShown(text, facts.szPanel);
            AppendFormat(text, ": raw maximum %ld, %s scale", static_cast<long>(facts.nMaxRaw), ScaleName(facts.scale));
            break;
        case PanelAbsence::kMonitors:
            text.Append("none (the screens are monitors)");
            break;
        case PanelAbsence::kFolderIsPanel:
            text.Append("none: ");
            AppendShown(text, facts.pszPanelFolder);
            text.Append(" is a backlight's own folder; PELLARIN_BACKLIGHT names the folder that holds backlights");
            break;
        case PanelAbsence::kNotFound:
            text.Append("none found in ");
            AppendShown(text, facts.pszPanelFolder);
            break;
        case PanelAbsence::kNamedNotFound:
            text.Append("none: no backlight \"");
            AppendShown(text, facts.szNamedPanel);
            text.Append("\" in ");
            AppendShown(text, facts.pszPanelFolder);
            text.Append(" (the registry value Panel names it)");
            break;
        case PanelAbsence::kUnusableName:
            text.Append("none: the registry value Panel cannot name a backlight");
            break;
        case PanelAbsence::kRegistryFailed:
            text.Append("not known (the registry cannot be read)");
            break;
    }
    text.Append('\n');
}

void AppendLevelLines(const StatusFacts& facts, Bytes& text)
{
    StartLine(text, "power");
    text.Append(facts.bExternalPower ? "external power\n" : "battery\n");
    StartLine(text, "level");
    AppendLevel(text, facts.shown, facts.limits.nMax, "not known");
    // A reason comes back only for a level that is known, so this branch follows a number and not
    // "not known". It has to be asked before "(shown now)" is claimed, since without a panel the
    // level can be merely the stored one.
    if (const char* pszWhy = NotShownWhy(facts)) {
        text.Append(" (stored; nothing shows it: no backlight, and ");
        text.Append(pszWhy);
        text.Append(")\n");
    } else {
        text.Append(facts.shown.bKnown ? " (shown now)\n" : "\n");
    }
    StartLine(text, "stored");
    // Without this check the unread levels would come out as "none", which says that the registry
    // was read and holds nothing.
    if (!facts.bRegistryRead) {
        text.Append("not known (the registry cannot be read)\n");
    } else {
        for (const SourceNames& source : s_aSources) {
            AppendFormat(text, "%s%s ", source.nSource == s_aSources[0].nSource ? "" : ", ", source.pszText);
            AppendStoredLevel(text, facts.aStored[source.nSource], facts.limits);
        }
        text.Append('\n');
    }
    StartLine(text, "limits");
    AppendFormat(text, "%ld to %ld", static_cast<long>(facts.limits.nMin), static_cast<long>(facts.limits.nMax));
    if (facts.bLimitsIgnored)
        AppendFormat(text, " (the stored limits, %lu to %lu, make no sense)", StoredDword(facts.storedLimits.nMin),
                     StoredDword(facts.storedLimits.nMax));
    text.Append('\n');
}

void AppendReading(const CompanionStatus& status, Bytes& text)
{
    if (status.bReading) {
        // Both formats take the one double, so either can be chosen at run time. A negative nBand
        // means that no band goes with the reading, and must not reach BandName.
        AppendFormat(text, status.bVendorUnit ? "%g of 100" : "%g lux", status.dReading);
        if (status.nBand >= 0)
            AppendFormat(text, ", band %d (%s)", status.nBand, BandName(status.nBand));
    } else if (status.sensor == SensorState::kNone) {
        text.Append("none (no sensor)");
    } else if (status.sensor == SensorState::kOff) {
        text.Append("none (the light is not followed)");
    } else {
        text.Append("none yet");
    }
}

void AppendLightLines(const StatusFacts& facts, Bytes& text)
{
    StartLine(text, "light");
    // The registry is asked about first because lightDetectOn is left unknown when it was not
    // read, and would otherwise be reported as a value that is not stored. The value then has
    // three outcomes: 1, absent, and stored as something else; the absent one gets the advice.
    if (!facts.bRegistryRead)
        text.Append("not known (the registry cannot be read)\n");
    else if (facts.lightDetectOn.bKnown && facts.lightDetectOn.n == 1)
        text.Append("followed (LightDetectOn 1)\n");
    else if (!facts.lightDetectOn.bKnown)
        text.Append(
            "not followed; pellarin -s waits until pellarin-follow finds a sensor "
            "(pellarin --set LightDetectOn=1 forces it)\n");
    else
        text.Append("not followed (LightDetectOn is not 1)\n");
    StartLine(text, "sensor");
    text.Append(facts.bCompanionStatus ? SensorStateName(facts.companion.sensor) : s_szWithoutCompanion);
    text.Append('\n');
    StartLine(text, "reading");
    if (facts.bCompanionStatus)
        AppendReading(facts.companion, text);
    else
        text.Append(s_szWithoutCompanion);
    text.Append('\n');
    // The bands are filled in only after the registry was read, so the table is left out
    // altogether rather than shown with levels that nobody worked out.
    if (!facts.bBandsKnown)
        return;
    StartLine(text, "bands");
    AppendFormat(text, "%-16s%-16s%s\n", "light", s_aSources[0].pszText, s_aSources[1].pszText);
    for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand) {
        StartLine(text, "");
        AppendFormat(text, "%-16s", BandName(nBand));
        for (const SourceNames& source : s_aSources) {
            char sz[32];
            snprintf(sz, sizeof(sz), "%ld%s", static_cast<long>(facts.aanBandLevel[source.nSource][nBand]),
                     facts.aabLearned[source.nSource][nBand] ? "" : " default");
            // The last column is not padded, so that the line ends without spaces. The level and
            // its " default" are joined in sz first because the padding has to cover both.
            AppendFormat(text, source.nSource == s_aSources[1].nSource ? "%s" : "%-16s", sz);
        }
        text.Append('\n');
    }
}

// The chart of a source's curve: columns of light on a log scale from 1 to
// 10,000 lux, CHART_STEPS to a decade; rows of levels, one a level up to
// CHART_ROWS of them.
const int CHART_STEPS = 12;
// Four decades of 12 columns and one more, 49, so that 1 lux (column 0) and 10,000 lux (column 48)
// both have a column of their own.
const int CHART_COLUMNS = 4 * CHART_STEPS + 1;
const int CHART_ROWS = 11;

// A position is the base-10 logarithm of the lux: 100 lux is 2.0 and falls in column 24, 50 lux is
// about 1.70 and falls in column 20. Light outside the chart is drawn at its edge, which also
// keeps the index within the cells.
int ChartColumn(double dPosition)
{
    const long nColumn = lround(dPosition * CHART_STEPS);
    return nColumn < 0 ? 0 : nColumn >= CHART_COLUMNS ? CHART_COLUMNS - 1 : static_cast<int>(nColumn);
}

// The companion's light now and the level it shows, when it knows them and
// follows this source.
bool LightNowOn(const StatusFacts& facts, int nSource, double* pdPosition, int32_t* pnShown)
{
    const CompanionStatus& status = facts.companion;
    if (!facts.bCompanionStatus || !status.bReading || !status.bPowerKnown ||
        (status.bExternalPower ? SOURCE_EXTERNAL : SOURCE_BATTERY) != nSource)
        return false;
    *pdPosition = LightPosition(status.dReading, status.bVendorUnit);
    *pnShown = status.nLevel;
    return true;
}

// Draws into a grid of characters first and prints it afterwards, since the curve, the points and
// the light now come in no order of rows. Row 0 is the lowest level. The limits must have nMax at
// least nMin, or there would be no row to draw in.
void AppendCurveChart(const StatusFacts& facts, int nSource, Bytes& text)
{
    const LightCurve& curve = facts.aCurve[nSource];
    const DeviceLimits& limits = facts.limits;
    const int nLevels = static_cast<int>(limits.nMax - limits.nMin) + 1;
    // Limits of 1 to 10 give ten rows, one for each level. Limits of 1 to 100 give 11 rows, 9.9
    // levels apart, so that several levels share a row.
    const int nRows = nLevels < CHART_ROWS ? nLevels : CHART_ROWS;
    auto rowOf = [&](double dLevel) {
        // With nMin equal to nMax the formula below would divide by zero. Otherwise the level is
        // scaled to the rows and rounded: for 1 to 100, level 30 gives 29 / 99 * 10, about 2.9,
        // hence row 3.
        if (nRows == 1)
            return 0;
        const long nRow = lround((dLevel - limits.nMin) / (limits.nMax - limits.nMin) * (nRows - 1));
        return nRow < 0 ? 0 : nRow >= nRows ? nRows - 1 : static_cast<int>(nRow);
    };
    char aachCell[CHART_ROWS][CHART_COLUMNS];
    memset(aachCell, ' ', sizeof(aachCell));
    // The order of drawing is the order of precedence, as a later mark replaces an earlier one in
    // the same cell: the curve first, then the learned points, then the light now.
    for (int nColumn = 0; nColumn < CHART_COLUMNS; ++nColumn)
        aachCell[rowOf(curve.At(static_cast<double>(nColumn) / CHART_STEPS, limits.nMin, limits.nMax))][nColumn] = '.';
    for (int nPoint = 0; nPoint < curve.Count(); ++nPoint)
        aachCell[rowOf(curve.Point(nPoint).nLevel)][ChartColumn(curve.Point(nPoint).dPosition)] = 'o';
    double dNow = 0;
    int32_t nShown = 0;
    const bool bNow = LightNowOn(facts, nSource, &dNow, &nShown);
    if (bNow && nShown > 0)
        aachCell[rowOf(nShown)][ChartColumn(dNow)] = '#';
    // Printed from the top row down. The label is the inverse of rowOf, rounded: row 3 of limits 1
    // to 100 is 1 + 99 * 3 / 10 = 30.7, labelled 31, so with shared rows a label is the middle of
    // its row and not an exact level.
    for (int nRow = nRows - 1; nRow >= 0; --nRow) {
        const double dLevel = nRows == 1
                                  ? limits.nMin
                                  : limits.nMin + static_cast<double>(limits.nMax - limits.nMin) * nRow / (nRows - 1);
        // The rows of cells have no terminating zero, so the precision is what ends the reading at
        // CHART_COLUMNS. The bar before the cells also stops the trimming below in a row that is
        // blank.
        AppendFormat(text, "%-12s%6ld |%.*s", "", static_cast<long>(lround(dLevel)), CHART_COLUMNS, aachCell[nRow]);
        // No spaces at the line's end.
        while (text.Size() > 0 && text.Data()[text.Size() - 1] == ' ')
            text.Truncate(text.Size() - 1);
        text.Append('\n');
    }
    // The axis, its numbers and the caret under it all begin their column 0 after 20 characters,
    // as the rows do (12, 6 and 2). A change to one of these widths has to be made in all of them.
    AppendFormat(text, "%-12s%6s +", "", "");
    for (int nColumn = 0; nColumn < CHART_COLUMNS; ++nColumn)
        text.Append(nColumn > 0 && nColumn % CHART_STEPS == 0 ? '+' : '-');
    text.Append('\n');
    // The field width of 12 is CHART_STEPS written out: it puts the last digit of each number
    // under the plus sign of its decade, at columns 12, 24, 36 and 48.
    AppendFormat(text, "%-12s%6s  1%12s%12s%12s%12s lux\n", "", "", "10", "100", "1000", "10000");
    if (bNow) {
        AppendFormat(text, "%-12s%6s  %*s^ the light now\n", "", "", ChartColumn(dNow), "");
    }
}

// Why the companion shows the level it shows: the light, the curve's value
// there and the nearest learned point.
void AppendWhy(const StatusFacts& facts, int nSource, Bytes& text)
{
    double dNow = 0;
    int32_t nShown = 0;
    // A shown level of 0 or less gives nothing to explain, and the whole paragraph is left out, as
    // it is for the source that is not in use.
    if (!LightNowOn(facts, nSource, &dNow, &nShown) || nShown <= 0)
        return;
    const LightCurve& curve = facts.aCurve[nSource];
    const double dValue = curve.At(dNow, facts.limits.nMin, facts.limits.nMax);
    StartLine(text, "why");
    AppendFormat(text, "at %.3g lux the curve gives %.1f; level %ld is shown", pow(10.0, dNow), dValue,
                 static_cast<long>(nShown));
    // Said only when the level differs from the rounded curve and the dead band accounts for it.
    // With level 6 shown and the curve at 6.6, rounding gives 7, so the remark is added if the
    // dead band is wider than 0.6; at 6.4 rounding gives 6 and there is nothing to account for.
    if (lround(dValue) != nShown && fabs(dValue - nShown) < LIGHT_CURVE_DEAD_BAND)
        AppendFormat(text, " until the curve lies %.1f from it", LIGHT_CURVE_DEAD_BAND);
    text.Append('\n');
    StartLine(text, "");
    int nNearest = -1;
    // Nearness is measured in positions, so by ratio of light and not by difference in lux: at 40
    // lux, a point at 100 (0.40 away) is nearer than one at 10 (0.60 away). Of two equally near
    // the first in the curve's order stays.
    for (int nPoint = 0; nPoint < curve.Count(); ++nPoint)
        if (nNearest < 0 || fabs(curve.Point(nPoint).dPosition - dNow) < fabs(curve.Point(nNearest).dPosition - dNow))
            nNearest = nPoint;
    if (nNearest < 0) {
        text.Append("nothing learned: the default\n");
        return;
    }
    char szLux[16];
    FormatPointLux(curve.Point(nNearest).dPosition, szLux);
    AppendFormat(text, "the nearest learned point: level %ld at %s lux\n",
                 static_cast<long>(curve.Point(nNearest).nLevel), szLux);
}

void AppendCurveLines(const StatusFacts& facts, Bytes& text)
{
    if (!facts.bBandsKnown)
        return;
    for (const SourceNames& source : s_aSources) {
        const int nSource = source.nSource;
        const char* pszName = nSource == SOURCE_EXTERNAL ? "ACLightCurve" : "LightCurve";
        StartLine(text, "curve");
        AppendFormat(text, "%s: ", source.pszText);
        const int nPoints = facts.aCurve[nSource].Count();
        if (nPoints == 0)
            text.Append("nothing learned, the default");
        else
            AppendFormat(text, "%d point%s learned", nPoints, nPoints == 1 ? "" : "s");
        // A curve that has points without their being stored got them from the band levels. With
        // no points at all neither remark applies, unless an empty curve was itself stored.
        if (facts.abPointsStored[nSource])
            AppendFormat(text, " (%s)", pszName);
        else if (nPoints > 0)
            text.Append(" (the band levels)");
        text.Append('\n');
        // The reason is given together with the value's name, because the chart that follows is
        // then drawn from the band levels or the default and would not match what the registry
        // holds.
        if (facts.apszPointsIgnored[nSource] != nullptr) {
            StartLine(text, "");
            AppendFormat(text, "%s is not used: %s\n", pszName, facts.apszPointsIgnored[nSource]);
        }
        AppendCurveChart(facts, nSource, text);
        AppendWhy(facts, nSource, text);
    }
    StartLine(text, "");
    text.Append("o a learned point, . the curve, # the level shown at the light now\n");
}

void AppendMonitorLines(const StatusFacts& facts, Bytes& text)
{
    StartLine(text, "monitors");
    const CompanionStatus& status = facts.companion;
    if (!facts.bCompanionStatus) {
        text.Append(s_szWithoutCompanion);
    } else if (status.nMonitors < 0) {
        text.Append("not looked for (or no libddcutil)");
    } else {
        AppendFormat(text, "%d found", status.nMonitors);
    }
    text.Append('\n');
    // The companion's status is tested in the loop condition because the lines above do not return
    // when there is none. The loop goes by nListed, the entries held in aMonitors, and not by
    // nMonitors, the number found.
    for (int i = 0; facts.bCompanionStatus && i < status.nListed; ++i) {
        const CompanionMonitor& monitor = status.aMonitors[i];
        StartLine(text, "");
        AppendShown(text, monitor.szName);
        if (monitor.nLevel > 0)
            AppendFormat(text, ": %ld of %ld\n", static_cast<long>(monitor.nLevel), static_cast<long>(monitor.nMax));
        else
            text.Append(": no level given yet\n");
    }
}

// ---- JSON ------------------------------------------------------------------

// A JSON string: quotes, backslashes and control characters escaped, and
// every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so
// that whatever a name holds the output stays valid.
void AppendJsonString(Bytes& text, const char* psz)
{
    text.Append('"');
    const size_t cch = strlen(psz);
    for (size_t i = 0; i < cch;) {
        const unsigned char ch = static_cast<unsigned char>(psz[i]);
        if (ch == '"' || ch == '\\') {
            text.Append('\\');
            text.Append(static_cast<char>(ch));
            ++i;
        } else if (ch < 0x20) {
            AppendFormat(text, "\\u%04x", ch);
            ++i;
        } else if (ch < 0x80) {
            text.Append(static_cast<char>(ch));
            ++i;
        } else {
            const size_t cbSequence = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
            // The bound is tested before the bytes are looked at. A name that ends in E2 82, two
            // bytes of a sequence of three, gives two replacement characters: one for the lead
            // byte, and one for 82, which starts nothing.
            if (cbSequence > 1 && i + cbSequence <= cch && IsValidUtf8(psz + i, cbSequence)) {
                text.Append(psz + i, cbSequence);
                i += cbSequence;
            } else {
                text.Append("\\ufffd");
                ++i;
            }
        }
    }
    text.Append('"');
}

void AppendJsonLevel(Bytes& text, const KnownLevel& level)
{
    if (level.bKnown)
        AppendFormat(text, "%ld", static_cast<long>(level.n));
    else
        text.Append("null");
}

// The words are values in the JSON output, so a reader that compares them depends on their
// spelling. Null stands for a panel that was found, and becomes the JSON null.
const char* PanelAbsenceWord(PanelAbsence absence)
{
    switch (absence) {
        case PanelAbsence::kNone:
            return nullptr;
        case PanelAbsence::kMonitors:
            return "monitors";
        case PanelAbsence::kFolderIsPanel:
            return "folder is a backlight";
        case PanelAbsence::kNotFound:
            return "not found";
        case PanelAbsence::kNamedNotFound:
            return "named not found";
        case PanelAbsence::kUnusableName:
            return "unusable name";
        case PanelAbsence::kRegistryFailed:
            return "registry unreadable";
    }
    return nullptr;
}

void AppendJsonPanel(const StatusFacts& facts, Bytes& text)
{
    // The one section that begins without a comma, because AppendStatusJson writes it after its
    // first member; the sections after it begin with their own. Moving a section means moving the
    // comma too.
    text.Append("\"panel\":");
    if (facts.panelAbsence == PanelAbsence::kNone) {
        text.Append("{\"name\":");
        AppendJsonString(text, facts.szPanel);
        AppendFormat(text, ",\"max_raw\":%ld,\"scale\":\"%s\"}", static_cast<long>(facts.nMaxRaw),
                     ScaleName(facts.scale));
    } else {
        text.Append("null");
    }
    text.Append(",\"no_panel\":");
    const char* pszAbsence = PanelAbsenceWord(facts.panelAbsence);
    if (pszAbsence != nullptr)
        AppendJsonString(text, pszAbsence);
    else
        text.Append("null");
    text.Append(",\"panel_folder\":");
    AppendJsonString(text, facts.pszPanelFolder);
}

void AppendJsonLevels(const StatusFacts& facts, Bytes& text)
{
    AppendFormat(text, ",\"power\":\"%s\",\"level\":", facts.bExternalPower ? "external" : "battery");
    AppendJsonLevel(text, facts.shown);
    text.Append(",\"level_shown\":");
    // Three answers: null when the level itself is not known, false when it is just the stored
    // one, true otherwise.
    text.Append(!facts.shown.bKnown ? "null" : NotShownWhy(facts) != nullptr ? "false" : "true");
    text.Append(",\"percent\":");
    // The percentage is worked out even for an unknown level; the flag then makes it null. That is
    // harmless, as LevelPercent accepts any level and a maximum below 1.
    AppendJsonLevel(text, KnownLevel{facts.shown.bKnown, LevelPercent(facts.shown.n, facts.limits.nMax)});
    text.Append(",\"raw\":");
    AppendJsonLevel(text, facts.raw);
    // "stored" holds the levels brought within the limits and "stored_raw" the DWORDs as they lie
    // in the registry. A stored ffffffff is -1 here, so the first gives the minimum and the second
    // 4294967295.
    text.Append(",\"stored\":{");
    for (const SourceNames& source : s_aSources) {
        const KnownLevel& stored = facts.aStored[source.nSource];
        AppendFormat(text, "%s\"%s\":", source.nSource == s_aSources[0].nSource ? "" : ",", source.pszJson);
        AppendJsonLevel(text, KnownLevel{stored.bKnown, ClampLevel(stored.n, facts.limits)});
    }
    text.Append("},\"stored_raw\":{");
    for (const SourceNames& source : s_aSources) {
        const KnownLevel& stored = facts.aStored[source.nSource];
        AppendFormat(text, "%s\"%s\":", source.nSource == s_aSources[0].nSource ? "" : ",", source.pszJson);
        if (stored.bKnown)
            AppendFormat(text, "%lu", StoredDword(stored.n));
        else
            text.Append("null");
    }
    AppendFormat(text, "},\"min\":%ld,\"max\":%ld", static_cast<long>(facts.limits.nMin),
                 static_cast<long>(facts.limits.nMax));
}

void AppendJsonLight(const StatusFacts& facts, Bytes& text)
{
    text.Append(",\"light_followed\":");
    // An absent LightDetectOn is false here, as is any stored value but 1; null is kept for a
    // registry that could not be read.
    text.Append(!facts.bRegistryRead                                       ? "null"
                : facts.lightDetectOn.bKnown && facts.lightDetectOn.n == 1 ? "true"
                                                                           : "false");
    const CompanionStatus& status = facts.companion;
    text.Append(",\"sensor\":");
    if (facts.bCompanionStatus)
        AppendJsonString(text, SensorStateName(status.sensor));
    else
        text.Append("null");
    text.Append(",\"reading\":");
    if (facts.bCompanionStatus && status.bReading)
        AppendFormat(text, "{\"value\":%.10g,\"unit\":\"%s\"}", status.dReading, status.bVendorUnit ? "of-100" : "lux");
    else
        text.Append("null");
    text.Append(",\"band\":");
    if (facts.bCompanionStatus && status.nBand >= 0)
        AppendFormat(text, "%d", status.nBand);
    else
        text.Append("null");
    text.Append(",\"bands\":");
    // Both members are written as null before leaving, so that the object has the same members
    // whatever is known.
    if (!facts.bBandsKnown) {
        text.Append("null,\"curves\":null");
        return;
    }
    text.Append('{');
    for (const SourceNames& source : s_aSources) {
        AppendFormat(text, "%s\"%s\":[", source.nSource == s_aSources[0].nSource ? "" : ",", source.pszJson);
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand)
            AppendFormat(text, "%s{\"level\":%ld,\"learned\":%s}", nBand == 0 ? "" : ",",
                         static_cast<long>(facts.aanBandLevel[source.nSource][nBand]),
                         facts.aabLearned[source.nSource][nBand] ? "true" : "false");
        text.Append(']');
    }
    text.Append('}');
    // Each source's learned points, darkest first, and whether they are the
    // stored ones (else the band levels carried over).
    text.Append(",\"curves\":{");
    for (const SourceNames& source : s_aSources) {
        const LightCurve& curve = facts.aCurve[source.nSource];
        AppendFormat(text, "%s\"%s\":{\"stored\":%s,\"points\":[", source.nSource == s_aSources[0].nSource ? "" : ",",
                     source.pszJson, facts.abPointsStored[source.nSource] ? "true" : "false");
        for (int nPoint = 0; nPoint < curve.Count(); ++nPoint) {
            char szLux[16];
            FormatPointLux(curve.Point(nPoint).dPosition, szLux);
            // The lux goes in without quotes, so what FormatPointLux writes has to be a valid JSON
            // number.
            AppendFormat(text, "%s{\"lux\":%s,\"level\":%ld}", nPoint == 0 ? "" : ",", szLux,
                         static_cast<long>(curve.Point(nPoint).nLevel));
        }
        text.Append("]}");
    }
    text.Append('}');
}

void AppendJsonMonitors(const StatusFacts& facts, Bytes& text)
{
    const CompanionStatus& status = facts.companion;
    text.Append(",\"monitors_found\":");
    if (facts.bCompanionStatus && status.nMonitors >= 0)
        AppendFormat(text, "%d", status.nMonitors);
    else
        text.Append("null");
    text.Append(",\"monitors\":");
    if (!facts.bCompanionStatus || status.nMonitors < 0) {
        text.Append("null");
        return;
    }
    text.Append('[');
    for (int i = 0; i < status.nListed; ++i) {
        const CompanionMonitor& monitor = status.aMonitors[i];
        text.Append(i == 0 ? "{\"name\":" : ",{\"name\":");
        AppendJsonString(text, monitor.szName);
        text.Append(",\"level\":");
        AppendJsonLevel(text, KnownLevel{monitor.nLevel > 0, monitor.nLevel});
        AppendFormat(text, ",\"max\":%ld}", static_cast<long>(monitor.nMax));
    }
    text.Append(']');
}

}  // namespace

const char* NotShownWhy(const StatusFacts& facts)
{
    // Only without a panel does the device answer a stored level that no
    // screen may show: the monitors show it, when a companion drives them.
    if (!facts.shown.bKnown ||
        (facts.panelAbsence != PanelAbsence::kMonitors && facts.panelAbsence != PanelAbsence::kFolderIsPanel))
        return nullptr;
    // The companion's status is handed on only when it was read; a null pointer tells
    // MonitorsShowNothingWhy that there is none, instead of letting it judge by fields nobody
    // filled in.
    return MonitorsShowNothingWhy(facts.bCompanionRunning, facts.bCompanionStatus ? &facts.companion : nullptr);
}

int32_t LevelPercent(int32_t nLevel, int32_t nMax)
{
    if (nMax < 1)
        return 0;
    // Held in 64 bits because the product with 100 would overflow 32 bits for levels above
    // 21,474,836. The level is brought within 0 to nMax first, so the answer stays within 0 to
    // 100.
    const int64_t nShown = nLevel < 0 ? 0 : nLevel > nMax ? nMax : nLevel;
    // Adding half the divisor rounds to the nearest, halves upward: 1 of 8 is (100 + 4) / 8 = 13,
    // where plain division would give 12.
    return static_cast<int32_t>((nShown * 100 + nMax / 2) / nMax);
}

void AppendStatusText(const StatusFacts& facts, Bytes& text)
{
    if (!facts.bRegistryRead) {
        StartLine(text, "registry");
        text.Append("cannot be read (said above); what it stores is not known\n");
    }
    AppendPanelLine(facts, text);
    AppendLevelLines(facts, text);
    AppendLightLines(facts, text);
    AppendCurveLines(facts, text);
    AppendMonitorLines(facts, text);
    StartLine(text, "companion");
    // A companion can be running without a status that could be read, or with one that gives no
    // process number; it is then still reported as running, without the number.
    if (!facts.bCompanionRunning)
        text.Append("pellarin-follow is not running\n");
    else if (facts.bCompanionStatus && facts.companion.nPid > 0)
        AppendFormat(text, "pellarin-follow is running (process %ld)\n", facts.companion.nPid);
    else
        text.Append("pellarin-follow is running\n");
}

// WatchStatus compares whole lines to find out whether something changed, so a member that differs
// from call to call, such as a time, would make it write at every look. The newline at the end is
// the sole one written here, since AppendJsonString escapes those in names.
void AppendStatusJson(const StatusFacts& facts, Bytes& text)
{
    AppendFormat(text, "{\"registry_readable\":%s,", facts.bRegistryRead ? "true" : "false");
    AppendJsonPanel(facts, text);
    AppendJsonLevels(facts, text);
    AppendJsonLight(facts, text);
    AppendJsonMonitors(facts, text);
    AppendFormat(text, ",\"companion\":{\"running\":%s,\"pid\":", facts.bCompanionRunning ? "true" : "false");
    if (facts.bCompanionStatus && facts.companion.nPid > 0)
        AppendFormat(text, "%ld", facts.companion.nPid);
    else
        text.Append("null");
    // The level the companion last showed, and the source it was for.
    text.Append(",\"level\":");
    // This is what the companion last showed, while the "level" outside this object is what the
    // device answered. The two can differ while a fade is under way, or when the power source has
    // changed since.
    AppendJsonLevel(text, KnownLevel{facts.bCompanionStatus && facts.companion.nLevel > 0, facts.companion.nLevel});
    text.Append(",\"power\":");
    if (facts.bCompanionStatus && facts.companion.bPowerKnown)
        AppendFormat(text, "\"%s\"", facts.companion.bExternalPower ? "external" : "battery");
    else
        text.Append("null");
    text.Append("}}\n");
}
