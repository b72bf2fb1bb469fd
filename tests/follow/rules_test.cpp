// pellarin-follow's decisions, replayed with simulated time: each case is a
// story of events, and each event's actions are written out in a short
// form and compared with what the story expects. What the actions say in
// the journal is checked apart, once, in TheJournalSaysWhatWasDone, so that
// rewording a line changes one table.
//
//   show 5 fade                  a level shown (faded)
//   keep ACLight3=7              a level stored
//   keep ACLightCurve            a source's learned points stored
//   say                          a line in the journal
//   hold 2100 / hold off         the hold armed for a time, or disarmed
//   claim / release              the light sensor wanted or let go
//   monitors 5/10                the external monitors given a level
#include "follow/rules.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum class Ev {
    kStart,
    kSettings,
    kUnreadable,
    kPlug,
    kRun,
    kPanel,
    kShowFailed,
    kClaimed,
    kLost,
    kFound,
    kLux,
    kVendor,
    kHold
};

const bool kExternal = true;
const bool kBattery = false;

struct Event {
    Millis t;
    Ev kind;
    double value = 0;  // a reading, a level; for kSettings, MaxBrightness when not 0
    bool external = kExternal;
    const char* expected = "";
    int supply = -1;  // for kRun, what the supply says (1 external, 0 battery); -1: as the run says
};

std::string Narrow(const char16_t* psz)
{
    std::string text;
    for (; *psz != 0; ++psz)
        text += static_cast<char>(*psz);
    return text;
}

std::string Describe(const FollowActions& actions)
{
    std::string text;
    for (int i = 0; i < actions.nCount; ++i) {
        const FollowAction& a = actions.aAction[i];
        if (!text.empty())
            text += " | ";
        switch (a.kind) {
            case ActionKind::kShow:
                text += "show " + std::to_string(a.nLevel) + (a.bFade ? " fade" : "");
                break;
            case ActionKind::kKeep:
                text += "keep " + Narrow(a.pszName) + "=" + std::to_string(a.nLevel);
                break;
            case ActionKind::kKeepCurve:
                text += "keep " + Narrow(a.pszName);
                break;
            case ActionKind::kSay:
                text += "say";
                break;
            case ActionKind::kArmHold:
                text += a.msDue < 0 ? "hold off" : "hold " + std::to_string(a.msDue);
                break;
            case ActionKind::kClaimSensor:
                text += "claim";
                break;
            case ActionKind::kReleaseSensor:
                text += "release";
                break;
            case ActionKind::kMonitors:
                text += "monitors " + std::to_string(a.nLevel) + "/" + std::to_string(a.nMax);
                break;
            case ActionKind::kNotify:
                text += "notify " + std::to_string(a.nLevel) + "/" + std::to_string(a.nMax);
                break;
        }
    }
    if (actions.nDropped > 0)
        text += " | dropped " + std::to_string(actions.nDropped);
    return text;
}

StoredCurve Curve(const char* text)
{
    StoredCurve curve;
    curve.state = StoredCurve::kText;
    snprintf(curve.szText, sizeof(curve.szText), "%s", text);
    return curve;
}

std::string Text(const LightCurve& curve)
{
    char text[LIGHT_CURVE_TEXT];
    FormatLightCurve(curve, text);
    return text;
}

// Stored settings: limits 1..10, ACBrightness 8, Brightness 3, nothing
// learned, the light switch as asked.
FollowSettings Stored(bool lightSwitch = false)
{
    FollowSettings settings;
    settings.anLevel[SOURCE_EXTERNAL] = 8;
    settings.anLevel[SOURCE_BATTERY] = 3;
    settings.bLightSwitch = lightSwitch;
    return settings;
}

// The lines that the actions say (a show's and a keep's after they are
// carried out, a say's at once), one a line.
std::string Lines(const FollowActions& actions)
{
    std::string text;
    for (int i = 0; i < actions.nCount; ++i)
        if (actions.aAction[i].szLine[0] != 0)
            text += std::string(actions.aAction[i].szLine) + "\n";
    return text;
}

// Plays the story on fresh rules, starting from the settings given; the
// lines said go to *pLines when it is given.
void Play(const FollowSettings& settings, const std::vector<Event>& story, FollowRules* pRules = nullptr,
          std::string* pLines = nullptr)
{
    FollowRules local;
    FollowRules& rules = pRules != nullptr ? *pRules : local;
    for (size_t i = 0; i < story.size(); ++i) {
        const Event& e = story[i];
        FollowActions actions;
        switch (e.kind) {
            case Ev::kStart:
                rules.Start(e.t, e.external, actions);
                break;
            case Ev::kSettings: {
                FollowSettings read = settings;
                if (e.value != 0)
                    read.limits.nMax = static_cast<int32_t>(e.value);
                rules.OnSettings(e.t, &read, actions);
                break;
            }
            case Ev::kUnreadable:
                rules.OnSettings(e.t, nullptr, actions);
                break;
            case Ev::kPlug:
                rules.OnPlug(e.t, e.external, actions);
                break;
            case Ev::kRun:
                rules.OnRun(e.t, e.external, e.supply < 0 ? e.external : e.supply == 1, static_cast<int32_t>(e.value),
                            actions);
                break;
            case Ev::kPanel:
                rules.OnPanelLevel(e.t, static_cast<int32_t>(e.value), actions);
                break;
            case Ev::kShowFailed:
                rules.OnShowFailed(e.t, actions);
                break;
            case Ev::kClaimed:
                rules.OnSensorClaimed(e.t, actions);
                break;
            case Ev::kLost:
                rules.OnSensorLost(e.t, actions);
                break;
            case Ev::kFound:
                rules.OnSensorFound(e.t, actions);
                break;
            case Ev::kLux:
                rules.OnReading(e.t, e.value, false, actions);
                break;
            case Ev::kVendor:
                rules.OnReading(e.t, e.value, true, actions);
                break;
            case Ev::kHold:
                rules.OnHoldDue(e.t, actions);
                break;
        }
        EXPECT_EQ(Describe(actions), e.expected) << "event " << i << " at " << e.t << " ms";
        if (pLines != nullptr)
            *pLines += Lines(actions);
    }
}

// Started on mains with the settings read (claiming the sensor when they
// say so) and the panel at level 5.
std::vector<Event> OnMains(std::vector<Event> rest, const char* settingsSay = "")
{
    std::vector<Event> story = {
        {0, Ev::kStart, 0, kExternal, "say"},
        {0, Ev::kSettings, 0, kExternal, settingsSay},
        {0, Ev::kPanel, 5},
    };
    story.insert(story.end(), rest.begin(), rest.end());
    return story;
}

// A full list keeps what it has and counts the action that found it full,
// which Describe shows, failing any story that overflows.
TEST(FollowActions, AFullListKeepsItsActionsAndCountsWhatItDropped)
{
    const int capacity = FollowActions::CAPACITY;
    FollowActions actions;
    for (int i = 0; i < capacity; ++i)
        actions.Add(ActionKind::kArmHold).msDue = i;
    actions.Add(ActionKind::kClaimSensor);
    EXPECT_EQ(actions.nCount, capacity);
    EXPECT_EQ(actions.nDropped, 1);
    const FollowAction& last = actions.aAction[capacity - 1];
    EXPECT_EQ(last.kind, ActionKind::kArmHold);
    EXPECT_EQ(last.msDue, capacity - 1);
    EXPECT_NE(Describe(actions).find(" | dropped 1"), std::string::npos);
}

TEST(FollowRules, APlugChangeKeepsWhatWasShownAndShowsTheNewSourcesLevel)
{
    Play(Stored(), OnMains({
                       {100, Ev::kPlug, 0, kExternal, ""},  // no change
                       {200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 3/10 | show 3 fade"},
                       {300, Ev::kPanel, 7},  // another tool, on battery
                       {400, Ev::kPlug, 0, kExternal, "keep Brightness=7 | monitors 5/10 | show 5 fade"},
                   }));

    // Nothing stored for the new source: the panel's level becomes its own.
    FollowSettings none = Stored();
    none.anLevel[SOURCE_BATTERY] = -1;
    Play(none, OnMains({
                   {200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | say"},
                   {300, Ev::kPlug, 0, kExternal, "keep Brightness=5 | monitors 5/10 | show 5 fade"},
               }));

    // Every level kept or shown is within the limits.
    FollowSettings wild = Stored();
    wild.anLevel[SOURCE_BATTERY] = 900;
    wild.limits = {2, 6};
    Play(wild, OnMains({{200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 6/6 | show 6 fade"}}));
}

TEST(FollowRules, AChangeThatWasNotShownKeepsNothingAtTheNext)
{
    // The level of battery could not be shown: the panel still shows mains'
    // level, which must not become battery's at the next change.
    Play(Stored(), OnMains({
                       {200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 3/10 | show 3 fade"},
                       {210, Ev::kShowFailed},
                       {400, Ev::kPlug, 0, kExternal, "monitors 5/10 | show 5 fade"},
                       {600, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 3/10 | show 3 fade"},
                   }));

    // A registry never read: nothing kept, nothing shown, and nothing kept
    // at the next change either.
    Play(Stored(), {
                       {0, Ev::kStart, 0, kExternal, "say"},
                       {0, Ev::kUnreadable},
                       {0, Ev::kPanel, 5},
                       {200, Ev::kPlug, 0, kBattery, "say"},
                       {300, Ev::kSettings},
                       {400, Ev::kPlug, 0, kExternal, "monitors 8/10 | show 8 fade"},
                   });
}

TEST(FollowRules, ARunOnTheOtherSourceIsTheChangeOfSourceAndKeepsWhatWasShown)
{
    // The plug was pulled while the companion was not listening; the run on
    // battery tells it first. Mains keeps what was shown on mains, not the
    // run's level, and the late plug event changes nothing.
    Play(Stored(), OnMains({
                       {200, Ev::kRun, 9, kExternal, "monitors 9/10 | show 9 | notify 9/10"},
                       {300, Ev::kRun, 5, kBattery, "keep ACBrightness=9 | say | monitors 5/10 | show 5 | notify 5/10"},
                       {400, Ev::kPanel, 5},
                       {500, Ev::kPlug, 0, kBattery, ""},
                       {600, Ev::kPlug, 0, kExternal, "keep Brightness=5 | monitors 9/10 | show 9 fade"},
                   }));
}

TEST(FollowRules, AChangeOfTheFileIsASettingNotAPress)
{
    FollowRules rules;
    Play(Stored(true),
         OnMains({{10, Ev::kClaimed}, {20, Ev::kLux, 450, kExternal, "monitors 7/10 | show 7 fade"}}, "claim"), &rules);
    // A restored backup: other levels, stored by no run. Nothing is learned
    // and nothing shown.
    FollowSettings restored = Stored(true);
    restored.anLevel[SOURCE_EXTERNAL] = 2;
    restored.aanBand[SOURCE_EXTERNAL][3] = 9;
    Play(restored, {{100, Ev::kSettings, 0, kExternal, ""}}, &rules);
    EXPECT_EQ(rules.ShownLevel(), 7);
    // The light goes on following the curve learned so far: the band levels
    // become its points only when the settings are first read (a restored
    // band level counts from the companion's next start).
    Play(
        restored,
        {{200, Ev::kLux, 3000, kExternal, "hold 2200"}, {2200, Ev::kHold, 0, kExternal, "monitors 9/10 | show 9 fade"}},
        &rules);

    // A new maximum: the panel read again against it shows the same light
    // in the new range, which is no choice; a change after it is.
    Play(restored,
         {{3000, Ev::kSettings, 20, kExternal, ""},
          {3010, Ev::kPanel, 20, kExternal, ""},
          {4000, Ev::kPanel, 15, kExternal, "keep ACLight4=15 | keep ACLightCurve"}},
         &rules);
    EXPECT_EQ(rules.ShownLevel(), 15);
}

// Following the light from a dark room: the default curve's level there
// (level 1 at 1 lux, 10 at 10,000 lux: 2.07 at 3 lux).
std::vector<Event> Following(std::vector<Event> rest, const char* settingsSay = "claim")
{
    std::vector<Event> story =
        OnMains({{10, Ev::kClaimed}, {20, Ev::kLux, 3, kExternal, "monitors 2/10 | show 2 fade"}}, settingsSay);
    story.insert(story.end(), rest.begin(), rest.end());
    return story;
}

// The learned points as the registry holds them, from read to read: the
// stored text wins over the band levels; with none stored, the band levels
// are carried over and stored once as points; text that is no points is
// said and left alone, and the band levels are used.
TEST(FollowRules, TheStoredPointsWinOverTheBandLevelsAndAreKept)
{
    const StoredCurve absent;
    StoredCurve notText;
    notText.state = StoredCurve::kUnusable;
    notText.pszWhy = "it is not text";
    struct {
        const char* what;
        StoredCurve stored;       // ACLightCurve
        int32_t band0, band3;     // ACLight0, ACLight3 (-1: absent)
        const char* settingsSay;  // the first read's actions
        const char* curve;        // the external curve then, as stored
        int32_t levelAt100Lux;    // shown there
    } const cases[] = {
        {"only the band levels", absent, 2, 7, "keep ACLightCurve", "3.16:2 447:7", 5},
        {"nothing at all", absent, -1, -1, "", "", 6},
        {"the points, over band levels", Curve("3:2 120:5 450:7 8000:10"), 9, 9, "", "3:2 120:5 450:7 8000:10", 5},
        {"the points, read back as written", Curve("3.16:2 447:7"), -1, -1, "", "3.16:2 447:7", 5},
        {"no points stored: the default", Curve(""), 2, 7, "", "", 6},
        {"spaces and tabs", Curve("  10:3\t\t1000:8 "), -1, -1, "", "10:3 1000:8", 6},
        {"garbage", Curve("3:2 bright:9"), 2, 7, "say", "3.16:2 447:7", 5},
        {"not text", notText, 2, 7, "say", "3.16:2 447:7", 5},
    };
    for (const auto& c : cases) {
        FollowSettings settings = Stored(true);
        settings.aanBand[SOURCE_EXTERNAL][0] = c.band0;
        settings.aanBand[SOURCE_EXTERNAL][3] = c.band3;
        settings.aCurve[SOURCE_EXTERNAL] = c.stored;
        settings.bLightSwitch = false;
        FollowRules rules;
        Play(settings, OnMains({{10, Ev::kClaimed}, {20, Ev::kSettings, 0, kExternal, ""}}, c.settingsSay), &rules);
        EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), c.curve) << c.what;
        EXPECT_EQ(Text(rules.Curve(SOURCE_BATTERY)), "") << c.what;
        EXPECT_EQ(LightCurveLevelToShow(rules.Curve(SOURCE_EXTERNAL).At(2, 1, 10), -1), c.levelAt100Lux) << c.what;
    }
}

// The companion reads the registry again whenever the file changes: its own
// stored points read back change nothing; points stored by another process
// (pellarin --forget, an editor) are taken without a restart.
TEST(FollowRules, StoredPointsChangedByAnotherProcessAreTaken)
{
    FollowSettings settings = Stored(true);
    settings.aanBand[SOURCE_EXTERNAL][0] = 2;
    FollowRules rules;
    Play(settings, Following({}, "keep ACLightCurve | claim"), &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "3.16:2");

    // A choice at 3 lux, stored later: a read of the file meanwhile finds
    // the points as they were, which do not undo it.
    Play(settings,
         {{1000, Ev::kRun, 4, kExternal, "monitors 4/10 | show 4 | notify 4/10 | keep ACLight0=4 | keep ACLightCurve"},
          {1100, Ev::kSettings}},
         &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "3:4");
    // The points stored, and a choice learned before the file is read
    // again: what was stored is read back, and the newer curve stays.
    rules.OnCurveStored(SOURCE_EXTERNAL, "3:4");
    Play(settings, {{1150, Ev::kPanel, 6, kExternal, "keep ACLight0=6 | keep ACLightCurve"}}, &rules);
    settings.aCurve[SOURCE_EXTERNAL] = Curve("3:4");
    Play(settings, {{1200, Ev::kSettings}}, &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "3:6");
    // That stored and read back: the same curve.
    rules.OnCurveStored(SOURCE_EXTERNAL, "3:6");
    settings.aCurve[SOURCE_EXTERNAL] = Curve("3:6");
    Play(settings, {{1250, Ev::kSettings}}, &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "3:6");
    // Another process stores other points: they are the curve.
    settings.aCurve[SOURCE_EXTERNAL] = Curve("3:8 1000:9");
    Play(settings, {{1300, Ev::kSettings}}, &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "3:8 1000:9");
    // The points and the band levels removed: the default, and nothing to
    // store.
    settings.aCurve[SOURCE_EXTERNAL] = StoredCurve();
    settings.aanBand[SOURCE_EXTERNAL][0] = -1;
    Play(settings, {{1400, Ev::kSettings}}, &rules);
    EXPECT_EQ(Text(rules.Curve(SOURCE_EXTERNAL)), "");
}

TEST(FollowRules, ARunsWordOnTheSourceGivesWayToTheSupplys)
{
    // After an unplug, a run that read the supply just before says
    // "external": the supply says battery, so the companion stays there and
    // the run's level is the one shown on battery; the next real plug-in
    // keeps it for battery and shows what the run stored for mains.
    Play(Stored(), OnMains({
                       {200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 3/10 | show 3 fade"},
                       {300, Ev::kRun, 6, kExternal, "monitors 6/10 | show 6 | notify 6/10", 0},
                       {400, Ev::kPlug, 0, kExternal, "keep Brightness=6 | monitors 6/10 | show 6 fade"},
                   }));
    // The companion missed the plug, and the supply agrees with the run.
    Play(Stored(),
         OnMains({
             {300, Ev::kRun, 4, kBattery, "keep ACBrightness=5 | say | monitors 4/10 | show 4 | notify 4/10", 0},
         }));
    // While following the light, the run's level is learned for the band
    // of the supply's source.
    Play(
        Stored(true),
        Following({
            {1000, Ev::kPlug, 0, kBattery, "monitors 2/10 | show 2 fade"},
            {1100, Ev::kRun, 7, kExternal, "monitors 7/10 | show 7 | notify 7/10 | keep Light0=7 | keep LightCurve", 0},
        }));
}

TEST(FollowRules, ANewBandIsShownWhenItHasHeld)
{
    Play(Stored(true), Following({
                           {1000, Ev::kLux, 450, kExternal, "hold 3000"},
                           {1500, Ev::kLux, 460, kExternal, ""},  // armed once
                           {3000, Ev::kHold, 0, kExternal, "monitors 7/10 | show 7 fade"},
                           // A moment's darkness comes back before the hold: nothing.
                           {4000, Ev::kLux, 2, kExternal, "hold 6000"},
                           {4300, Ev::kLux, 450, kExternal, "hold off"},
                           {6000, Ev::kHold, 0, kExternal, ""},
                           // A flash that lasts a moment and is gone by the hold.
                           {7000, Ev::kLux, 100000, kExternal, "hold 9000"},
                           {7100, Ev::kLux, 451, kExternal, "hold off"},
                           {7200, Ev::kLux, 100000, kExternal, "hold 9200"},
                           {7300, Ev::kLux, 451, kExternal, "hold off"},
                       }));

    // The smoothed light still on its way at the hold: a band between is
    // shown, and the hold is armed again for the rest of the way.
    Play(Stored(true), Following({
                           {1000, Ev::kLux, 20000, kExternal, "hold 3000"},
                           {1050, Ev::kLux, 3, kExternal, "hold off"},
                           {2990, Ev::kLux, 20000, kExternal, "hold 4990"},
                           {4990, Ev::kHold, 0, kExternal, "monitors 10/10 | show 10 fade"},
                       }));
}

TEST(FollowRules, ALightWaveringAtABandsEdgeNeverMovesTheLevel)
{
    std::vector<Event> story = Following({
        {1000, Ev::kLux, 1030, kExternal, "hold 3000"},
        {3000, Ev::kHold, 0, kExternal, "monitors 8/10 | show 8 fade"},
    });
    // Fluorescent light: ±5 % around 1,000 lux, ten readings a second, for a
    // minute.
    for (int i = 0; i < 600; ++i)
        story.push_back({3100 + 100 * i, Ev::kLux, 1000 * (i % 2 ? 0.95 : 1.05), kExternal, ""});
    Play(Stored(true), story);
}

TEST(FollowRules, PressesAndOtherToolsAreLearnedForTheBandAndSource)
{
    FollowRules rules;
    Play(Stored(true),
         Following({
             {1000, Ev::kRun, 4, kExternal,
              "monitors 4/10 | show 4 | notify 4/10 | keep ACLight0=4 | keep ACLightCurve"},
             {2000, Ev::kPanel, 4, kExternal, ""},  // the run's own level
             {3000, Ev::kPanel, 2, kExternal, "keep ACLight0=2 | keep ACLightCurve"},
             // The learned level comes back with its light; the lights
             // above follow it.
             {4000, Ev::kLux, 25, kExternal, "hold 6000"},
             {6000, Ev::kHold, 0, kExternal, "monitors 4/10 | show 4 fade"},
             {7000, Ev::kLux, 3, kExternal, "hold 9000"},
             {9000, Ev::kHold, 0, kExternal, "monitors 2/10 | show 2 fade"},
             // Battery has its own curve: the default there.
             {10000, Ev::kPlug, 0, kBattery, "monitors 2/10 | show 2 fade"},
         }),
         &rules);
    EXPECT_EQ(rules.Source(), SOURCE_BATTERY);

    // A bright choice lifts the defaults of the bands above.
    Play(Stored(true), Following({
                           {1000, Ev::kRun, 9, kExternal,
                            "monitors 9/10 | show 9 | notify 9/10 | keep ACLight0=9 | keep ACLightCurve"},
                           {2000, Ev::kLux, 25, kExternal, "hold 4000"},
                           {4000, Ev::kHold, 0, kExternal, "monitors 10/10 | show 10 fade"},
                       }));
}

TEST(FollowRules, TheLevelMovesWithinABandWhenTheCurveIsClearlyAwayFromIt)
{
    // A choice of 4 at 3 lux: the curve lies 1.93 above the default there,
    // and around it.
    Play(Stored(true), Following({
                           {1000, Ev::kRun, 4, kExternal,
                            "monitors 4/10 | show 4 | notify 4/10 | keep ACLight0=4 | keep ACLightCurve"},
                           // 5 lux: the curve says 4.50, within the dead band of 4.
                           {2000, Ev::kLux, 5, kExternal, ""},
                           // 8 lux, the same band: 4.96, clearly away.
                           {3000, Ev::kLux, 8, kExternal, "hold 5000"},
                           {5000, Ev::kHold, 0, kExternal, "monitors 5/10 | show 5 fade"},
                       }));
}

TEST(FollowRules, APanelLevelSeenAtTheNextChangeIsLearnedForTheLightItReplaced)
{
    // Another tool set 5 in the dark; the companion sees it when the hold
    // for a brighter light ends, and learns it for the dark, the light
    // before the one held.
    Play(Stored(true), Following({
                           {1000, Ev::kLux, 450, kExternal, "hold 3000"},
                           {3000, Ev::kPanel, 5, kExternal, "keep ACLight0=5 | keep ACLightCurve"},
                           {3000, Ev::kHold, 0, kExternal, "monitors 10/10 | show 10 fade"},
                       }));
}

TEST(FollowRules, AChoiceRemovesTheChoicesThatContradictIt)
{
    Play(Stored(true), Following({
                           {1000, Ev::kLux, 25, kExternal, "hold 3000"},
                           {3000, Ev::kHold, 0, kExternal, "monitors 4/10 | show 4 fade"},
                           {4000, Ev::kRun, 6, kExternal,
                            "monitors 6/10 | show 6 | notify 6/10 | keep ACLight1=6 | keep ACLightCurve"},
                           // Brighter light: the default moved up as the choice was.
                           {5000, Ev::kLux, 450, kExternal, "hold 7000"},
                           {7000, Ev::kHold, 0, kExternal, "monitors 9/10 | show 9 fade"},
                           // A darker choice in the brighter light: the choice of 6 at
                           // 25 lux contradicts it and goes.
                           {10000, Ev::kRun, 3, kExternal,
                            "monitors 3/10 | show 3 | notify 3/10 | keep ACLight3=3 | keep ACLightCurve"},
                           {11000, Ev::kLux, 25, kExternal, "hold 13000"},
                           {13000, Ev::kHold, 0, kExternal, "monitors 1/10 | show 1 fade"},
                       }));
}

TEST(FollowRules, ASteepCurveInWaveringLightKeepsItsLevel)
{
    // Level 3 at 100 lux and 8 at 112 lux: 5 levels within an eighth of
    // the light.
    std::vector<Event> story = Following({
        {1000, Ev::kLux, 100, kExternal, "hold 3000"},
        {3000, Ev::kHold, 0, kExternal, "monitors 5/10 | show 5 fade"},
        {10000, Ev::kRun, 3, kExternal, "monitors 3/10 | show 3 | notify 3/10 | keep ACLight2=3 | keep ACLightCurve"},
        {11000, Ev::kLux, 112, kExternal, ""},
        {20000, Ev::kRun, 8, kExternal, "monitors 8/10 | show 8 | notify 8/10 | keep ACLight2=8 | keep ACLightCurve"},
    });
    // The light wavers between the two for a minute: the level stays until
    // the light has moved a quarter away from where it was chosen.
    for (int i = 0; i < 120; ++i)
        story.push_back({20500 + 500 * i, Ev::kLux, i % 2 ? 112.0 : 100.0, kExternal, ""});
    story.push_back({81000, Ev::kLux, 80, kExternal, "hold 83000"});
    story.push_back({83000, Ev::kHold, 0, kExternal, "monitors 3/10 | show 3 fade"});
    Play(Stored(true), story);
}

TEST(FollowRules, TheBandLevelsReadFirstAreTheCurvesFirstPoints)
{
    // Level 9 stored for band 2 on mains: a point at 100 lux, and the
    // lights around it 3.5 above the default, as the band's was.
    FollowSettings settings = Stored(true);
    settings.aanBand[SOURCE_EXTERNAL][2] = 9;
    Play(settings, OnMains({{10, Ev::kClaimed},
                            {20, Ev::kLux, 3, kExternal, "monitors 6/10 | show 6 fade"},
                            {1000, Ev::kLux, 100, kExternal, "hold 3000"},
                            {3000, Ev::kHold, 0, kExternal, "monitors 9/10 | show 9 fade"},
                            // Battery's bands are empty: its default.
                            {4000, Ev::kPlug, 0, kBattery, "monitors 5/10 | show 5 fade"}},
                           "keep ACLightCurve | claim"));
}

TEST(FollowRules, ThePlugWhileFollowingShowsTheBandsLevelAndKeepsNothing)
{
    FollowSettings settings = Stored(true);
    settings.aanBand[SOURCE_BATTERY][0] = 4;
    Play(
        settings,
        Following(
            {
                {1000, Ev::kPlug, 0, kBattery, "monitors 4/10 | show 4 fade"},
                {2000, Ev::kPlug, 0, kExternal, "monitors 2/10 | show 2 fade"},
                // A choice on battery is battery's alone: each plug
                // shows its own source's curve.
                {3000, Ev::kPlug, 0, kBattery, "monitors 4/10 | show 4 fade"},
                {4000, Ev::kRun, 6, kBattery, "monitors 6/10 | show 6 | notify 6/10 | keep Light0=6 | keep LightCurve"},
                {5000, Ev::kPlug, 0, kExternal, "monitors 2/10 | show 2 fade"},
                {6000, Ev::kPlug, 0, kBattery, "monitors 6/10 | show 6 fade"},
            },
            "keep LightCurve | claim"));
}

TEST(FollowRules, TheSwitchAndTheSensorComeAndGo)
{
    const FollowSettings on = Stored(true);
    const FollowSettings off = Stored(false);
    FollowRules rules;
    Play(on, Following({{1000, Ev::kLux, 450, kExternal, "hold 3000"}}), &rules);
    // Switched off: the sensor is let go, the hold disarmed, the panel left.
    Play(off,
         {{1500, Ev::kSettings, 0, kExternal, "hold off | release | say"},
          {1600, Ev::kLux, 20000, kExternal, ""},
          {3000, Ev::kHold, 0, kExternal, ""}},
         &rules);
    EXPECT_FALSE(rules.IsFollowingLight());
    // On again: claimed, and its first reading shows at once.
    Play(on,
         {{4000, Ev::kSettings, 0, kExternal, "claim"},
          {4100, Ev::kClaimed},
          {4200, Ev::kLux, 450, kExternal, "monitors 7/10 | show 7 fade"}},
         &rules);
    // The service goes: the plug is followed as before, until it is back.
    Play(on,
         {{5000, Ev::kLost, 0, kExternal, ""},
          {5100, Ev::kLux, 3, kExternal, ""},
          {6000, Ev::kPlug, 0, kBattery, "keep ACBrightness=7 | monitors 3/10 | show 3 fade"},
          {7000, Ev::kClaimed},
          {7100, Ev::kVendor, 67, kExternal, "monitors 7/10 | show 7 fade"}},
         &rules);
}

TEST(FollowRules, ReadingsThatAreNoLightAreIgnoredWithOneLine)
{
    FollowRules rules;
    Play(Stored(true),
         Following({
             {1000, Ev::kLux, INFINITY, kExternal, "say"},
             {1100, Ev::kLux, NAN, kExternal, ""},
             {1200, Ev::kLux, -4, kExternal, ""},
             {1300, Ev::kLux, 3, kExternal, ""},
             {1400, Ev::kLux, -4, kExternal, "say"},
             // Light following goes on: a lasting change is shown.
             {2000, Ev::kLux, 450, kExternal, "hold 4000"},
             {4000, Ev::kHold, 0, kExternal, "monitors 7/10 | show 7 fade"},
         }),
         &rules);
    EXPECT_EQ(rules.Band(), 3);
}

// A fresh install stores no LightDetectOn, which pellarin -s leaves alone:
// once a sensor is found, 0 is stored, so that -s switches following on.
TEST(FollowRules, AFoundSensorGivesTheSwitchAValueOnce)
{
    FollowSettings none = Stored();
    none.bLightSwitchStored = false;
    Play(none, OnMains({
                   {100, Ev::kFound, 0, kExternal, "keep LightDetectOn=0"},
                   {200, Ev::kFound, 0, kExternal, ""},
               }));
    // A value already stored, 0 or 1 or anything, is the person's.
    FollowSettings stored = Stored();
    stored.bLightSwitchStored = true;
    Play(stored, OnMains({{100, Ev::kFound, 0, kExternal, ""}}));
}

// On-screen feedback: a run's level with Osd 1 (the default), every change
// with 2, nothing with 0.
TEST(FollowRules, OnScreenFeedbackFollowsOsd)
{
    const std::vector<Event> story = {
        {0, Ev::kStart, 0, kExternal, "say"},
        {0, Ev::kSettings},
        {0, Ev::kPanel, 5},
        {100, Ev::kRun, 7, kExternal, "monitors 7/10 | show 7%s"},
        {200, Ev::kPlug, 0, kBattery, "keep ACBrightness=7 | monitors 3/10 | show 3 fade%s"},
    };
    struct {
        int32_t osd;
        const char* run;
        const char* plug;
    } const cases[] = {{0, "", ""}, {1, " | notify 7/10", ""}, {2, " | notify 7/10", " | notify 3/10"}};
    for (const auto& c : cases) {
        FollowSettings settings = Stored();
        settings.nOsd = c.osd;
        std::vector<Event> played = story;
        char run[160], plug[200];
        snprintf(run, sizeof(run), story[3].expected, c.run);
        snprintf(plug, sizeof(plug), story[4].expected, c.plug);
        played[3].expected = run;
        played[4].expected = plug;
        Play(settings, played);
    }
}

// pellarin --status shows, for each band, the level that the companion
// shows at the band's centre when it starts with the stored levels: the
// same curve, through the same function.
TEST(FollowRules, TheLevelOfEachBandIsTheOneStatusShows)
{
    const int32_t aanStored[][LIGHT_BANDS] = {
        {-1, -1, -1, -1, -1, -1},
        {2, -1, -1, 9, -1, -1},
        {-1, 7, 3, -1, -1, 10},  // 3 contradicts 7 below it
        {0, -1, -1, -1, -1, 4},  // a stored 0 (ffffffff) is below every minimum
    };
    for (const auto& anStored : aanStored) {
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand) {
            FollowSettings settings = Stored(true);
            settings.limits = DeviceLimits{2, 12};
            for (int i = 0; i < LIGHT_BANDS; ++i)
                settings.aanBand[SOURCE_EXTERNAL][i] = anStored[i];
            FollowRules rules;
            FollowActions actions;
            rules.Start(0, true, actions);
            rules.OnSettings(1, &settings, actions);
            rules.OnSensorClaimed(2, actions);
            rules.OnReading(3, std::pow(10.0, BandCentre(nBand)), false, actions);
            EXPECT_EQ(rules.ShownLevel(), CarriedOverLevel(anStored, BandCentre(nBand), settings.limits))
                << "band " << nBand << ", stored " << anStored[0] << " " << anStored[1] << " " << anStored[2] << " "
                << anStored[3] << " " << anStored[4] << " " << anStored[5];
        }
    }
}

// What the rules say in the journal, each kind of line once: the stories
// above check what is done, this table how it is said.
TEST(FollowRules, TheJournalSaysWhatWasDone)
{
    struct Case {
        const char* what;
        FollowSettings settings;
        std::vector<Event> story;
        const char* lines;
    };
    FollowSettings noBattery = Stored();
    noBattery.anLevel[SOURCE_BATTERY] = -1;
    FollowSettings noSwitch = Stored();
    noSwitch.bLightSwitchStored = false;
    FollowSettings bandsOnly = Stored();
    bandsOnly.aanBand[SOURCE_BATTERY][2] = 6;
    FollowSettings garbage = bandsOnly;
    garbage.aCurve[SOURCE_BATTERY] = Curve("3:2 bright:9");
    const Case cases[] = {
        {"plug changes", Stored(),
         OnMains({{200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | monitors 3/10 | show 3 fade"},
                  {300, Ev::kShowFailed},
                  {400, Ev::kPlug, 0, kExternal, "monitors 5/10 | show 5 fade"}}),
         "watching the power supply; on external power\n"
         "on battery: level 5 kept for external power; level 3\n"
         "on external power: nothing kept for battery (its level was not shown); level 5\n"},
        {"nothing stored for the new source", noBattery,
         OnMains({{200, Ev::kPlug, 0, kBattery, "keep ACBrightness=5 | say"}}),
         "watching the power supply; on external power\n"
         "on battery: level 5 kept for external power; no level stored for battery, the panel is left as it is\n"},
        {"the panel's level not known",
         Stored(),
         {{0, Ev::kStart, 0, kExternal, "say"},
          {0, Ev::kSettings},
          {200, Ev::kPlug, 0, kBattery, "monitors 3/10 | show 3 fade"}},
         "watching the power supply; on external power\n"
         "on battery: the panel's level is not known; nothing kept for external power; level 3\n"},
        {"a run found the change", Stored(),
         OnMains({{300, Ev::kRun, 4, kBattery, "keep ACBrightness=5 | say | monitors 4/10 | show 4 | notify 4/10"}}),
         "watching the power supply; on external power\n"
         "on battery (found by a pellarin run): level 5 kept for external power\n"},
        {"the registry unreadable",
         Stored(),
         {{0, Ev::kStart, 0, kExternal, "say"}, {0, Ev::kUnreadable}, {200, Ev::kPlug, 0, kBattery, "say"}},
         "watching the power supply; on external power\n"
         "on battery: the registry could not be read; nothing kept, the panel is left as it is\n"},
        {"following the light", Stored(true),
         Following({{1000, Ev::kRun, 7, kExternal,
                     "monitors 7/10 | show 7 | notify 7/10 | keep ACLight0=7 | keep ACLightCurve"},
                    {1100, Ev::kPanel, 8, kExternal, "keep ACLight0=8 | keep ACLightCurve"},
                    {2000, Ev::kVendor, 67, kExternal, "hold 4000"},
                    {4000, Ev::kHold, 0, kExternal, "monitors 10/10 | show 10 fade"},
                    {5000, Ev::kLux, -4, kExternal, "say"}}),
         "watching the power supply; on external power\n"
         "following the light: light 3 lux, band 0: level 2 on external power\n"
         "level 7 (set by pellarin) kept for band 0 on external power\n"
         "level 8 (set on the panel) kept for band 0 on external power\n"
         "the light changed: light 67 (of 100), band 3: level 10 on external power\n"
         "the light sensor reads -4, which is no light; ignored\n"},
        {"band levels carried over", bandsOnly, OnMains({}, "keep LightCurve"),
         "watching the power supply; on external power\n"
         "the levels of the bands on battery are kept as points in LightCurve\n"},
        {"stored points that are not points", garbage, OnMains({}, "say"),
         "watching the power supply; on external power\n"
         "LightCurve is left as it is and not used (a point is not of the form lux:level); the levels of the bands "
         "are used\n"},
        {"a sensor found", noSwitch, OnMains({{100, Ev::kFound, 0, kExternal, "keep LightDetectOn=0"}}),
         "watching the power supply; on external power\n"
         "a light sensor is there: LightDetectOn is set to 0 (off), so that pellarin -s switches following the "
         "light on\n"},
    };
    for (const Case& c : cases) {
        std::string lines;
        Play(c.settings, c.story, nullptr, &lines);
        EXPECT_EQ(lines, c.lines) << c.what;
    }

    // Switched off while following.
    FollowRules rules;
    Play(Stored(true), Following({}), &rules);
    std::string lines;
    Play(Stored(false), {{1500, Ev::kSettings, 0, kExternal, "release | say"}}, &rules, &lines);
    EXPECT_EQ(lines, "the light is no longer followed; the panel is left as it is\n");
}

}  // namespace
