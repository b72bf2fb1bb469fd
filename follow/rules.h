// pellarin-follow's decisions, apart from everything it reads and writes:
// a state machine that takes events stamped with a time and answers what to
// do. It has no clock, no files and no bus; the loop around it (follower.h)
// reads the world, hands each event in and carries the actions out, and the
// tests and the replay benchmark drive it with simulated time.
//
// Following the plug (the light not followed): when the power source
// changes, the level shown while the old source was in use is kept for it,
// and the level kept for the new one is shown (none kept: the panel is left
// as it is, and its level becomes the new source's own).
//
// Following the light (LightDetectOn is 1 and the sensor claimed): the
// source's learned curve (light_curve.h) gives a level for the smoothed
// light, shown when the curve's value has been clearly away from the level
// shown (its dead band), and the light a quarter away from where that level
// was set, for two seconds. A level that the person chose is
// learned as a point of the source's curve: one shown by a pellarin run
// (each run announces the level it showed) at the smoothed light of the run,
// or one that another tool set on the panel (seen before the companion's
// next change, or during a fade, which then yields to it) at the smoothed
// light, or, when seen at the end of a hold, at the light before the one
// held; the source's points are then stored (ACLightCurve, LightCurve), and
// the level for the band of that light (ACLight0.., Light0..). The curves
// are the points stored; with none stored, the band levels as points at the
// bands' centres, which are then stored as points. Points stored by another
// process are taken when the registry is read again. The
// companion's own changes never store ACBrightness or Brightness, and a plug
// change shows the new source's curve for the light. A change of the
// registry that no run announced is a setting, never a choice to learn.
#pragma once

#include <stdint.h>

#include "common/light_bands.h"
#include "common/light_curve.h"
#include "common/limits.h"
#include "common/registry_names.h"

// Milliseconds on a monotonic clock.
typedef int64_t Millis;

// How long the curve's value must stay clearly away from the level shown
// before the level follows it.
const Millis FOLLOW_HOLD_MS = 2000;

inline int SourceOf(bool bExternalPower)
{
    return bExternalPower ? SOURCE_EXTERNAL : SOURCE_BATTERY;
}
const char* SourceName(int nSource);

// A source's learned points as the registry holds them (ACLightCurve,
// LightCurve): absent, text, or a value that cannot be text (pszWhy says why).
struct StoredCurve {
    enum State { kAbsent, kText, kUnusable };
    State state = kAbsent;
    char szText[LIGHT_CURVE_TEXT] = "";
    const char* pszWhy = "";
};
// Whether two reads found the same value.
bool SameStoredCurve(const StoredCurve& one, const StoredCurve& other);

// The registry values that the rules use, read in one hold of the key. A
// level that is not stored is -1.
struct FollowSettings {
    DeviceLimits limits = {DEVICE_DEFAULT_MIN, DEVICE_DEFAULT_MAX};                          // checked
    int32_t anLevel[2] = {-1, -1};                                                           // ACBrightness, Brightness
    int32_t aanBand[2][LIGHT_BANDS] = {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};  // ACLight0.., Light0..
    bool bLightSwitch = false;                                                               // LightDetectOn is 1
    bool bLightSwitchStored = false;  // LightDetectOn is there at all (a DWORD)
    bool bMonitors = true;            // Monitors is not 0
    int32_t nOsd = 1;                 // Osd: 0 no on-screen feedback, 1 for runs, 2 for every change
    StoredCurve aCurve[2];            // ACLightCurve, LightCurve
};

// The name of the value that keeps a source's level.
const char16_t* SourceLevelName(int nSource);

enum class ActionKind {
    kShow,       // show nLevel of nMax on the panel (bFade: over about half a second), ending any fade;
                 // then say szLine (when there is one) with how it went
    kKeep,       // store nLevel under pszName; then say szLine (when there is one); a failure is always said
    kKeepCurve,  // store the curve of nSource (FollowRules::Curve) as text under pszName, as kKeep does
    kSay,        // one line in the journal: szLine
    kArmHold,    // call OnHoldDue at msDue (one hold at a time; -1: none)
    kClaimSensor,
    kReleaseSensor,
    kMonitors,  // give the external monitors nLevel of nMax
    kNotify,    // show nLevel of nMax on the screen (on-screen feedback)
};

struct FollowAction {
    ActionKind kind = ActionKind::kSay;
    int32_t nLevel = 0;
    int32_t nMax = 0;
    bool bFade = false;
    const char16_t* pszName = nullptr;
    int nSource = SOURCE_EXTERNAL;  // for kKeepCurve
    Millis msDue = -1;
    char szLine[192] = "";
};

// The actions of one event, in the order they are to be carried out.
struct FollowActions {
    // An event gives a handful of actions, and the loop puts at most two
    // events' in one list: room to spare.
    static const int CAPACITY = 16;
    FollowAction aAction[CAPACITY];
    int nCount = 0;
    // Actions that found the list full: written to m_dropped, never carried,
    // and counted, so that the loop says so and a story in the tests fails.
    int nDropped = 0;
    FollowAction& Add(ActionKind kind);

private:
    FollowAction m_dropped;
};

class FollowRules {
public:
    // The power source at start.
    void Start(Millis msNow, bool bExternalPower, FollowActions& actions);

    // The registry was read (after start, and after each change of the
    // file); null when it could not be read (the registry has said why).
    // When the limits changed, the next OnPanelLevel is the panel's level
    // read against the new ones: taken as shown, never learned.
    void OnSettings(Millis msNow, const FollowSettings* pSettings, FollowActions& actions);
    // The power source is now this one (a change, or no change at all).
    void OnPlug(Millis msNow, bool bExternalPower, FollowActions& actions);
    // A pellarin run showed nLevel for the source it found in use
    // (bExternalPower). bSupplyExternal is what the supply says: when the
    // run's source is not the companion's, the loop reads the supply afresh;
    // the source changes only when the supply agrees. Otherwise the run read
    // it before a change the companion has seen, and its level is taken as
    // the level shown on the source in use.
    void OnRun(Millis msNow, bool bExternalPower, bool bSupplyExternal, int32_t nLevel, FollowActions& actions);
    // The panel shows a level that the companion did not put there (another
    // tool, or the person): the companion's own fade has stopped for it.
    void OnPanelLevel(Millis msNow, int32_t nLevel, FollowActions& actions);
    // A level the companion asked for could not be shown.
    void OnShowFailed(Millis msNow, FollowActions& actions);
    // The sensor was claimed (the first reading follows), or the claim ended.
    void OnSensorClaimed(Millis msNow, FollowActions& actions);
    void OnSensorLost(Millis msNow, FollowActions& actions);
    // The light sensor's service has a sensor. With no LightDetectOn stored
    // at all, 0 is stored once, so that pellarin -s switches following on
    // from the first day (it flips only a 0 or a 1).
    void OnSensorFound(Millis msNow, FollowActions& actions);
    // A reading of the claimed sensor: lux, or 0-100 when bVendorUnit.
    void OnReading(Millis msNow, double dReading, bool bVendorUnit, FollowActions& actions);
    // The time armed with kArmHold has come.
    void OnHoldDue(Millis msNow, FollowActions& actions);
    // A kKeepCurve was carried out: the registry holds pszText for the
    // source, which a later read finds as no change (the curve may have
    // learned more since).
    void OnCurveStored(int nSource, const char* pszText);

    // What the rules know, for the loop and the tests.
    int Source() const { return m_nSource; }
    // Whether that power source is the one in use: the one check of a
    // change of source, for the rules and for the loop that asks them.
    bool IsInUse(bool bExternalPower) const { return SourceOf(bExternalPower) == m_nSource; }
    bool IsFollowingLight() const { return m_nBand >= 0; }
    int Band() const { return m_nBand; }
    int32_t ShownLevel() const { return m_nShown; }
    const FollowSettings& Settings() const { return m_settings; }
    // A source's learned curve, as kKeepCurve stores it.
    const LightCurve& Curve(int nSource) const { return m_aCurve[nSource]; }
    // The last reading that was a light, while the sensor is claimed.
    bool HasReading() const { return m_bSensorClaimed && m_bReadingKnown; }
    double Reading() const { return m_dReading; }
    bool IsVendorUnit() const { return m_bVendorUnit; }

private:
    void Keep(const char16_t* pszName, int32_t nLevel, const char* pszLine, FollowActions& actions);
    void KeepCurve(int nSource, const char* pszLine, FollowActions& actions);
    // The curve of a source from a read of the registry that found another
    // value than the read before (or the first read): the stored points;
    // the band levels carried over when none are stored (and then stored
    // as points, so that what a person taught is kept), or when what is
    // stored cannot be read as points (said, and left as it is).
    void TakeStoredCurve(int nSource, const FollowSettings& read, FollowActions& actions);
    // Learns nLevel at the place dPosition for the source in use.
    void LearnForBand(double dPosition, int32_t nLevel, const char* pszBy, FollowActions& actions);
    // Shows the curve's level for m_dPosition on the source in use.
    void ShowBand(const char* pszWhy, FollowActions& actions);
    // The curve's value for the source in use at a place on the scale.
    double CurveValue(double dPosition) const;
    // Whether the level shown is to follow the light at a place: the place
    // lies LIGHT_CURVE_LIGHT_MARGIN or more from m_dPosition and the curve's
    // value there lies outside the dead band around the level shown (never
    // while the settings, and with them the limits, are not known).
    bool CurveMovesFrom(double dPosition) const;
    FollowAction& Show(int32_t nLevel, bool bFade, FollowActions& actions);
    void Notify(int32_t nLevel, int nLeast, FollowActions& actions);
    void ChangeSource(int nNew, bool bShowNew, const char* pszHow, FollowActions& actions);
    void StopFollowingLight(FollowActions& actions);
    void DescribeLight(char* pszText, unsigned cbText) const;
    int32_t Clamp(int32_t nLevel) const { return ClampLevel(nLevel, m_settings.limits); }

    FollowSettings m_settings;
    bool m_bSettingsKnown = false;
    int m_nSource = SOURCE_EXTERNAL;
    // The level shown while the source in use has been in use (-1: not
    // known), and whether the panel shows it: not after a change whose level
    // could not be shown, nor after a run on the other source, when the
    // panel shows another source's level. A plug change keeps nothing for a
    // source whose level the panel did not show.
    int32_t m_nShown = -1;
    bool m_bShowsOwnLevel = true;
    // The limits changed since the level shown was last known (m_nShown is
    // of the old range until the panel is read again).
    bool m_bRangeChanged = false;

    bool m_bSensorClaimed = false;
    int m_nBand = -1;        // the band of the light followed; -1 while the light is not followed
    double m_dPosition = 0;  // the smoothed light that the level shown follows
    double m_dHeldFrom = 0;  // while a hold is armed: the smoothed light before the light that armed it
    LightCurve m_aCurve[2];  // by source
    LightSmoother m_smoother;
    Millis m_msHoldDue = -1;
    double m_dReading = 0;
    bool m_bReadingKnown = false;
    bool m_bVendorUnit = false;
    bool m_bBadReadingSaid = false;
};
