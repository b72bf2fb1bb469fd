#include "follow/rules.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Formats an action's line (printf rules).
void Format(FollowAction& action, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Format(FollowAction& action, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(action.szLine, sizeof(action.szLine), pszFormat, args);
    va_end(args);
}

}  // namespace

bool SameStoredCurve(const StoredCurve& one, const StoredCurve& other)
{
    return one.state == other.state && strcmp(one.szText, other.szText) == 0;
}

const char* SourceName(int nSource)
{
    return nSource == SOURCE_EXTERNAL ? "external power" : "battery";
}

const char16_t* SourceLevelName(int nSource)
{
    return LevelName(nSource == SOURCE_EXTERNAL);
}

FollowAction& FollowActions::Add(ActionKind kind)
{
    // A list that is full keeps what it has: the newest is dropped, counted.
    if (nCount == CAPACITY)
        ++nDropped;
    FollowAction& action = nCount < CAPACITY ? aAction[nCount++] : m_dropped;
    action = FollowAction();
    action.kind = kind;
    return action;
}

void FollowRules::Start(Millis, bool bExternalPower, FollowActions& actions)
{
    m_nSource = SourceOf(bExternalPower);
    Format(actions.Add(ActionKind::kSay), "watching the power supply; on %s", SourceName(m_nSource));
}

void FollowRules::OnSettings(Millis, const FollowSettings* pSettings, FollowActions& actions)
{
    if (pSettings == nullptr)
        return;  // what was read before stays the best knowledge
    const bool bWasOn = m_bSettingsKnown && m_settings.bLightSwitch;
    // The panel's level, read against other limits, is read again against
    // these: the same light in another range, not a choice.
    if (pSettings->limits.nMin != m_settings.limits.nMin || pSettings->limits.nMax != m_settings.limits.nMax)
        m_bRangeChanged = true;
    // The stored points, when another process changed them (pellarin
    // --forget, or a person's editor); the companion's own writes read back
    // as the curve it has.
    for (int nSource = 0; nSource < 2; ++nSource)
        if (!m_bSettingsKnown || !SameStoredCurve(pSettings->aCurve[nSource], m_settings.aCurve[nSource]))
            TakeStoredCurve(nSource, *pSettings, actions);
    m_settings = *pSettings;
    m_bSettingsKnown = true;
    if (m_settings.bLightSwitch == bWasOn)
        return;
    if (m_settings.bLightSwitch) {
        actions.Add(ActionKind::kClaimSensor);
        return;
    }
    const bool bWasFollowing = IsFollowingLight();
    StopFollowingLight(actions);
    actions.Add(ActionKind::kReleaseSensor);
    m_bSensorClaimed = false;
    if (bWasFollowing)
        Format(actions.Add(ActionKind::kSay), "the light is no longer followed; the panel is left as it is");
}

void FollowRules::OnPlug(Millis, bool bExternalPower, FollowActions& actions)
{
    if (IsInUse(bExternalPower))
        return;
    const int nNew = SourceOf(bExternalPower);
    char szHow[32];
    snprintf(szHow, sizeof(szHow), "on %s", SourceName(nNew));
    ChangeSource(nNew, true, szHow, actions);
}

void FollowRules::OnRun(Millis msNow, bool bExternalPower, bool bSupplyExternal, int32_t nLevel, FollowActions& actions)
{
    if (!IsInUse(bSupplyExternal)) {
        const int nSupply = SourceOf(bSupplyExternal);
        // The run read the power supply before the companion heard of the
        // change: the source changed, and the run has shown its level.
        char szHow[64];
        snprintf(szHow, sizeof(szHow), "on %s (found by a pellarin run)", SourceName(nSupply));
        ChangeSource(nSupply, false, szHow, actions);
    }
    // What the run stored, under the source it found; the panel shows it on
    // the source in use, which is the supply's.
    const int32_t nShown = Clamp(nLevel);
    m_settings.anLevel[SourceOf(bExternalPower)] = nShown;
    // The run has shown its level; showing it again, at once, ends a fade
    // that might otherwise step over it.
    Show(nShown, false, actions);
    Notify(nShown, 1, actions);
    if (IsFollowingLight())
        LearnForBand(m_smoother.At(msNow), nShown, "set by pellarin", actions);
}

void FollowRules::OnPanelLevel(Millis msNow, int32_t nLevel, FollowActions& actions)
{
    const int32_t nShown = Clamp(nLevel);
    if (m_bRangeChanged) {
        m_bRangeChanged = false;
        m_nShown = nShown;
        return;
    }
    if (nShown == m_nShown && m_bShowsOwnLevel)
        return;
    m_nShown = nShown;
    m_bShowsOwnLevel = true;
    // The panel is looked at before the companion's next change, at the end
    // of a hold for a light that came since: the level was set for the
    // light before that one.
    if (IsFollowingLight())
        LearnForBand(m_msHoldDue >= 0 ? m_dHeldFrom : m_smoother.At(msNow), nShown, "set on the panel", actions);
}

void FollowRules::OnShowFailed(Millis, FollowActions&)
{
    m_bShowsOwnLevel = false;
}

void FollowRules::OnSensorClaimed(Millis, FollowActions&)
{
    m_bSensorClaimed = m_settings.bLightSwitch;
    m_bReadingKnown = false;
    m_nBand = -1;
    m_smoother.Reset();
}

void FollowRules::OnSensorLost(Millis, FollowActions& actions)
{
    // The sensor has said why; the plug is followed until it is back.
    m_bSensorClaimed = false;
    StopFollowingLight(actions);
}

void FollowRules::OnSensorFound(Millis, FollowActions& actions)
{
    if (!m_bSettingsKnown || m_settings.bLightSwitchStored)
        return;
    m_settings.bLightSwitchStored = true;
    Keep(VALUE_LIGHT_DETECT_ON, 0,
         "a light sensor is there: LightDetectOn is set to 0 (off), so that pellarin -s switches following the light "
         "on",
         actions);
}

void FollowRules::OnReading(Millis msNow, double dReading, bool bVendorUnit, FollowActions& actions)
{
    if (!m_bSensorClaimed)
        return;
    if (!isfinite(dReading) || dReading < 0) {
        // Not a light at all: neither darkness nor a bright room.
        if (!m_bBadReadingSaid)
            Format(actions.Add(ActionKind::kSay), "the light sensor reads %g, which is no light; ignored", dReading);
        m_bBadReadingSaid = true;
        return;
    }
    m_bBadReadingSaid = false;
    m_bReadingKnown = true;
    m_dReading = dReading;
    m_bVendorUnit = bVendorUnit;
    const double dPosition = LightPosition(dReading, bVendorUnit);
    m_smoother.Add(dPosition, msNow);
    if (m_nBand < 0) {
        m_nBand = LightBand(dPosition, -1);
        m_dPosition = dPosition;
        ShowBand("following the light", actions);
        return;
    }
    // A light whose level lies clearly away from the level shown is
    // followed when it has held; a reading back within the dead band ends
    // the wait.
    if (!CurveMovesFrom(dPosition)) {
        if (m_msHoldDue >= 0) {
            m_msHoldDue = -1;
            actions.Add(ActionKind::kArmHold).msDue = -1;
        }
        return;
    }
    if (m_msHoldDue < 0) {
        m_dHeldFrom = m_smoother.At(msNow);  // before this reading
        m_msHoldDue = msNow + FOLLOW_HOLD_MS;
        actions.Add(ActionKind::kArmHold).msDue = m_msHoldDue;
    }
}

void FollowRules::OnHoldDue(Millis msNow, FollowActions& actions)
{
    if (m_msHoldDue < 0 || msNow < m_msHoldDue)
        return;  // disarmed or moved since
    m_msHoldDue = -1;
    if (!IsFollowingLight())
        return;
    const double dSmoothed = m_smoother.At(msNow);
    m_nBand = LightBand(dSmoothed, m_nBand);
    if (CurveMovesFrom(dSmoothed)) {
        m_dPosition = dSmoothed;
        ShowBand("the light changed", actions);
    }
    // The smoothed light is still on its way to the last reading.
    if (CurveMovesFrom(m_smoother.Latest())) {
        m_dHeldFrom = dSmoothed;
        m_msHoldDue = msNow + FOLLOW_HOLD_MS;
        actions.Add(ActionKind::kArmHold).msDue = m_msHoldDue;
    }
}

void FollowRules::OnCurveStored(int nSource, const char* pszText)
{
    m_settings.aCurve[nSource].state = StoredCurve::kText;
    snprintf(m_settings.aCurve[nSource].szText, sizeof(m_settings.aCurve[nSource].szText), "%s", pszText);
}

void FollowRules::Keep(const char16_t* pszName, int32_t nLevel, const char* pszLine, FollowActions& actions)
{
    FollowAction& action = actions.Add(ActionKind::kKeep);
    action.pszName = pszName;
    action.nLevel = nLevel;
    Format(action, "%s", pszLine);
}

void FollowRules::KeepCurve(int nSource, const char* pszLine, FollowActions& actions)
{
    FollowAction& action = actions.Add(ActionKind::kKeepCurve);
    action.pszName = CurveValueName(nSource);
    action.nSource = nSource;
    Format(action, "%s", pszLine);
}

void FollowRules::TakeStoredCurve(int nSource, const FollowSettings& read, FollowActions& actions)
{
    const StoredCurve& stored = read.aCurve[nSource];
    const char* const pszName = nSource == SOURCE_EXTERNAL ? "ACLightCurve" : "LightCurve";  // CurveValueName
    if (stored.state == StoredCurve::kText) {
        char szOwn[LIGHT_CURVE_TEXT];
        FormatLightCurve(m_aCurve[nSource], szOwn);
        if (m_bSettingsKnown && strcmp(szOwn, stored.szText) == 0)
            return;  // what the companion stored: the curve it has
        const char* pszWhy = "";
        if (ParseLightCurve(stored.szText, &m_aCurve[nSource], &pszWhy))
            return;
        Format(actions.Add(ActionKind::kSay), "%s is left as it is and not used (%s); the levels of the bands are used",
               pszName, pszWhy);
    } else if (stored.state == StoredCurve::kUnusable) {
        Format(actions.Add(ActionKind::kSay), "%s is left as it is and not used (%s); the levels of the bands are used",
               pszName, stored.pszWhy);
    }
    m_aCurve[nSource].Clear();
    m_aCurve[nSource].CarryOverBands(read.aanBand[nSource]);
    if (stored.state != StoredCurve::kAbsent || m_aCurve[nSource].Count() == 0)
        return;
    // The band levels a person taught, kept as points from now on (the
    // band values stay, for a companion that knows only them).
    char szLine[96];
    snprintf(szLine, sizeof(szLine), "the levels of the bands on %s are kept as points in %s", SourceName(nSource),
             pszName);
    KeepCurve(nSource, szLine, actions);
}

void FollowRules::LearnForBand(double dPosition, int32_t nLevel, const char* pszBy, FollowActions& actions)
{
    // A point where the choice was made, which the level shown now follows,
    // and the level for the band of that light, for the registry.
    m_dPosition = dPosition;
    m_nBand = LightBand(m_dPosition, m_nBand);
    m_aCurve[m_nSource].Learn(m_dPosition, nLevel);
    m_settings.aanBand[m_nSource][m_nBand] = nLevel;
    char szLine[96];
    snprintf(szLine, sizeof(szLine), "level %ld (%s) kept for band %d on %s", static_cast<long>(nLevel), pszBy, m_nBand,
             SourceName(m_nSource));
    Keep(BandLevelName(m_nSource, m_nBand), nLevel, szLine, actions);
    KeepCurve(m_nSource, "", actions);  // the band's line says it
}

void FollowRules::DescribeLight(char* pszText, unsigned cbText) const
{
    snprintf(pszText, cbText, m_bVendorUnit ? "light %g (of 100), band %d" : "light %g lux, band %d", m_dReading,
             m_nBand);
}

void FollowRules::ShowBand(const char* pszWhy, FollowActions& actions)
{
    char szLight[64];
    DescribeLight(szLight, sizeof(szLight));
    if (!m_bSettingsKnown) {
        Format(actions.Add(ActionKind::kSay), "%s: %s: the levels could not be read; the panel is left as it is",
               pszWhy, szLight);
        return;
    }
    const int32_t nLevel = Clamp(LightCurveLevelToShow(CurveValue(m_dPosition), -1));
    Format(Show(nLevel, true, actions), "%s: %s: level %ld on %s", pszWhy, szLight, static_cast<long>(nLevel),
           SourceName(m_nSource));
    Notify(nLevel, 2, actions);
}

double FollowRules::CurveValue(double dPosition) const
{
    return m_aCurve[m_nSource].At(dPosition, m_settings.limits.nMin, m_settings.limits.nMax);
}

bool FollowRules::CurveMovesFrom(double dPosition) const
{
    return m_bSettingsKnown && fabs(dPosition - m_dPosition) >= LIGHT_CURVE_LIGHT_MARGIN &&
           LightCurveLevelToShow(CurveValue(dPosition), m_nShown) != m_nShown;
}

void FollowRules::Notify(int32_t nLevel, int nLeast, FollowActions& actions)
{
    // Osd: 1 shows the runs' levels, 2 every change as well.
    if (m_settings.nOsd < nLeast)
        return;
    FollowAction& action = actions.Add(ActionKind::kNotify);
    action.nLevel = nLevel;
    action.nMax = m_settings.limits.nMax;
}

FollowAction& FollowRules::Show(int32_t nLevel, bool bFade, FollowActions& actions)
{
    m_nShown = nLevel;
    m_bRangeChanged = false;  // this level is of the limits in force
    m_bShowsOwnLevel = true;
    // The monitors first: they never fade, and take the level at once.
    if (m_settings.bMonitors) {
        FollowAction& monitors = actions.Add(ActionKind::kMonitors);
        monitors.nLevel = nLevel;
        monitors.nMax = m_settings.limits.nMax;
    }
    FollowAction& action = actions.Add(ActionKind::kShow);
    action.nLevel = nLevel;
    action.nMax = m_settings.limits.nMax;
    action.bFade = bFade;
    return action;
}

void FollowRules::ChangeSource(int nNew, bool bShowNew, const char* pszHow, FollowActions& actions)
{
    const int nOld = m_nSource;
    m_nSource = nNew;
    if (!m_bSettingsKnown) {
        Format(actions.Add(ActionKind::kSay),
               "%s: the registry could not be read; nothing kept, the panel is left as it is", pszHow);
        m_bShowsOwnLevel = false;
        return;
    }
    if (IsFollowingLight()) {
        // The light decides: the new source's level for the band, nothing
        // kept for the source that ended.
        if (bShowNew)
            ShowBand(pszHow, actions);
        return;
    }
    char szKept[96];
    if (!m_bShowsOwnLevel) {
        snprintf(szKept, sizeof(szKept), "nothing kept for %s (its level was not shown)", SourceName(nOld));
    } else if (m_nShown < 1) {
        snprintf(szKept, sizeof(szKept), "the panel's level is not known; nothing kept for %s", SourceName(nOld));
    } else {
        snprintf(szKept, sizeof(szKept), "level %ld kept for %s", static_cast<long>(m_nShown), SourceName(nOld));
        Keep(SourceLevelName(nOld), m_nShown, "", actions);  // the change's own line says it
        m_settings.anLevel[nOld] = m_nShown;
    }
    const int32_t nStored = m_settings.anLevel[nNew];
    if (!bShowNew || nStored < 0) {
        // The level the panel shows becomes the new source's own.
        if (bShowNew)
            Format(actions.Add(ActionKind::kSay), "%s: %s; no level stored for %s, the panel is left as it is", pszHow,
                   szKept, SourceName(nNew));
        else
            Format(actions.Add(ActionKind::kSay), "%s: %s", pszHow, szKept);
        m_bShowsOwnLevel = true;
        return;
    }
    const int32_t nLevel = Clamp(nStored);
    Format(Show(nLevel, true, actions), "%s: %s; level %ld", pszHow, szKept, static_cast<long>(nLevel));
    Notify(nLevel, 2, actions);
}

void FollowRules::StopFollowingLight(FollowActions& actions)
{
    m_nBand = -1;
    if (m_msHoldDue >= 0) {
        m_msHoldDue = -1;
        actions.Add(ActionKind::kArmHold).msDue = -1;
    }
}
