#include "follow/follower.h"

#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-event.h>

#include "devices/common/device.h"
#include "follow/stored.h"
#include "platform/core.h"
#include "platform/posix/clock.h"

namespace {

// How long the registry file must have been quiet, after its writer was
// done, before it is read: a writer that saves in several goes is read once,
// whole.
const uint64_t QUIET_USEC = 150000;
// How long the end waits for the sensor's release to reach the bus.
const uint32_t RELEASE_WAIT_MS = 1000;
// Levels to keep are written at most this often: a burst of presses costs
// a rewrite of the registry per period, its last level, not one a press. A
// level that finds the registry locked by another process waits as long,
// and is tried again, until KEEP_GIVE_UP_MS.
const Millis KEEP_PERIOD_MS = Follower::KEEP_PERIOD;
const Millis KEEP_GIVE_UP_MS = 30000;
// A line said again and again is said once; how often it came is said when
// another line comes or after this long without one.
const uint64_t REPEAT_QUIET_USEC = 1000000;

Millis NowMs()
{
    return static_cast<Millis>(MonotonicMilliseconds());
}

void Say(const char* pszLine)
{
    fprintf(stderr, "pellarin-follow: %s\n", pszLine);
}

bool SameName(const char16_t* pszA, const char16_t* pszB)
{
    for (; *pszA != 0 && *pszA == *pszB; ++pszA, ++pszB) {
    }
    return *pszA == *pszB;
}

// A timer of the loop, armed only while needed.
bool AddTimer(sd_event* pEvent, EventSource& source, sd_event_time_handler_t pfnHandler, void* pContext)
{
    return sd_event_add_time_relative(pEvent, source.Put(), CLOCK_MONOTONIC, 0, 1000, pfnHandler, pContext) >= 0 &&
           sd_event_source_set_enabled(source.Get(), SD_EVENT_OFF) >= 0;
}

}  // namespace

template <auto pfnEvent, typename... Args>
void Follower::ToRules(void* pContext, Args... args)
{
    static_cast<Follower*>(pContext)->Decide(false, pfnEvent, args...);
}

template <typename Event, typename... Args>
void Follower::Decide(bool bLookFirst, Event pfnEvent, Args... args)
{
    FollowActions actions;
    if (bLookFirst)
        LookAtPanel(actions);
    (m_rules.*pfnEvent)(NowMs(), args..., actions);
    Carry(actions);
}

Follower::Follower(sd_event* pEvent)
    : m_pEvent(pEvent),
      m_systemBus(pEvent, BusKind::System),
      m_logind(pEvent, m_systemBus),
      m_panel(pEvent, m_logind, PanelListener{this, OnShown, ToRules<&FollowRules::OnPanelLevel>}),
      m_sensor(m_systemBus,
               LightListener{this, ToRules<&FollowRules::OnSensorClaimed>, ToRules<&FollowRules::OnReading>,
                             ToRules<&FollowRules::OnSensorLost>, ToRules<&FollowRules::OnSensorFound>})
{
}

// The sources go with their members, before the objects they reach.
Follower::~Follower() = default;

bool Follower::Start()
{
    // One companion per user, whatever the runtime folder's state.
    if (m_lock.Take() != CompanionLockState::kHeld)
        return false;
    // Before any library is loaded: what it prints goes to the log.
    if (m_output.Open() &&
        sd_event_add_io(m_pEvent, m_outputSource.Put(), m_output.Fd(), EPOLLIN, OnLibraryOutput, this) < 0) {
        Say("cannot wait for events");
        return false;
    }
    if (m_runs.Open() == RunChannelState::kOpen)
        m_status.Enable(m_runs.FolderFd());
    // The monitors' threads tell the loop when what they report changed.
    m_monitorsChanged.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (m_monitorsChanged.IsOpen() && sd_event_add_io(m_pEvent, m_monitorsSource.Put(), m_monitorsChanged.Get(),
                                                      EPOLLIN, OnMonitorsChanged, this) >= 0)
        m_monitors.NotifyTo(m_monitorsChanged.Get());
    const int fdPlug = m_plug.Open();
    if (fdPlug < 0)
        return false;
    const int fdRegistry = m_registry.Open();
    // The runs' announcements come first: a run on the other source tells
    // of a plug change whose own event may still wait.
    if (!AddTimer(m_pEvent, m_hold, OnHold, this) || !AddTimer(m_pEvent, m_quiet, OnQuiet, this) ||
        !AddTimer(m_pEvent, m_keepDue, OnKeepDue, this) || !AddTimer(m_pEvent, m_repeatQuiet, OnRepeatQuiet, this) ||
        !m_panel.Init() || sd_event_add_io(m_pEvent, m_plugSource.Put(), fdPlug, EPOLLIN, OnPlugEvents, this) < 0 ||
        sd_event_add_exit(m_pEvent, m_exitSource.Put(), OnExit, this) < 0 ||
        sd_event_add_io(m_pEvent, m_lockSource.Put(), m_lock.Fd(), EPOLLIN, OnLockEvents, this) < 0 ||
        sd_event_source_set_priority(m_exitSource.Get(), SD_EVENT_PRIORITY_IMPORTANT) < 0 ||
        (fdRegistry >= 0 &&
         sd_event_add_io(m_pEvent, m_registrySource.Put(), fdRegistry, EPOLLIN, OnRegistryEvents, this) < 0) ||
        (m_runs.Fd() >= 0 &&
         (sd_event_add_io(m_pEvent, m_runsSource.Put(), m_runs.Fd(), EPOLLIN, OnRunEvents, this) < 0 ||
          sd_event_source_set_priority(m_runsSource.Get(), SD_EVENT_PRIORITY_IMPORTANT) < 0))) {
        Say("cannot wait for events");
        return false;
    }
    FollowActions actions;
    m_rules.Start(NowMs(), CoreIsOnExternalPower(true), actions);
    Carry(actions);
    ReadSettings();
    return true;
}

void Follower::Stop()
{
    m_panel.Finish();
    // What waits to be kept gets one more try, and is said when it fails.
    FlushKeeps(NowMs(), true);
    // Let go already by OnExit when the loop ended as asked; this is for a
    // loop that ended on an error, whose exit sources did not run.
    m_sensor.Close(RELEASE_WAIT_MS);
    // Before the threads are stopped: a write that hangs past the wait must
    // not count up a descriptor that is closed and given to another file.
    m_monitors.NotifyTo(-1);
    m_monitors.Shutdown(MONITORS_STOP_WAIT_MS);
    m_output.Finish();
    EndRepeats();
}

int Follower::OnMonitorsChanged(sd_event_source*, int fd, uint32_t, void* pContext)
{
    uint64_t nCount = 0;
    if (read(fd, &nCount, sizeof(nCount)) < 0) {
        // Nothing counted since: a wake-up already taken.
    }
    static_cast<Follower*>(pContext)->Publish();
    return 0;
}

void Follower::Publish()
{
    CompanionStatus status;
    status.nPid = getpid();
    status.sensor = !m_rules.Settings().bLightSwitch ? SensorState::kOff
                    : m_sensor.IsClaimed()           ? SensorState::kClaimed
                    : m_sensor.IsUnavailable()       ? SensorState::kNone
                                                     : SensorState::kWaiting;
    status.bReading = m_rules.HasReading();
    status.dReading = m_rules.Reading();
    status.bVendorUnit = m_rules.IsVendorUnit();
    status.nBand = m_rules.Band();
    // The level last shown and its source: a status bar watching this file
    // learns of each change, a run's included.
    status.nLevel = m_rules.ShownLevel() > 0 ? m_rules.ShownLevel() : 0;
    status.bPowerKnown = true;
    status.bExternalPower = m_rules.Source() == SOURCE_EXTERNAL;
    MonitorReport aReport[COMPANION_STATUS_MAX_MONITORS];
    status.nListed = m_monitors.Report(aReport, COMPANION_STATUS_MAX_MONITORS, &status.nMonitors);
    for (int i = 0; i < status.nListed; ++i) {
        status.aMonitors[i].nLevel = aReport[i].nLevel;
        status.aMonitors[i].nMax = aReport[i].nMaxLevel;
        snprintf(status.aMonitors[i].szName, sizeof(status.aMonitors[i].szName), "%s", aReport[i].szName);
    }
    m_status.Publish(status);
}

// The loop is ending. The sensor is let go here, before the bus's own exit
// source (at normal priority) closes the connection: a ReleaseLight sent in
// Stop() would find it closed and never leave.
int Follower::OnExit(sd_event_source*, void* pContext)
{
    static_cast<Follower*>(pContext)->m_sensor.Close(RELEASE_WAIT_MS);
    return 0;
}

void Follower::ReadSettings()
{
    FollowSettings settings;
    bool bRead = false;
    {
        // One hold of the registry, one reading of the file, for both.
        const DeviceKeyHold hold;
        bRead = ReadFollowSettings(&settings);
        m_panel.Refresh();
    }
    if (bRead) {
        m_known = settings;
        m_nKnownSwitch = !settings.bLightSwitchStored ? -1 : settings.bLightSwitch ? 1 : 0;
    }
    // The settings first: the panel's level is read against the limits in
    // force, which may have just changed.
    FollowActions actions;
    m_rules.OnSettings(NowMs(), bRead ? &settings : nullptr, actions);
    LookAtPanel(actions);
    Carry(actions);
    if (bRead && !settings.bLightSwitchStored && !m_bProbed) {
        // Whether there is a sensor to switch on: told through OnSensorFound.
        m_bProbed = true;
        m_sensor.Probe();
    }
    if (bRead && settings.nOsd == 0)
        m_notifier.reset();
    else if (bRead && !m_notifier)
        m_notifier.emplace(m_pEvent);
    if (bRead && settings.bMonitors && !m_bMonitorsLooked) {
        // Switched on since the start, or at the start.
        m_bMonitorsLooked = true;
        m_monitors.Detect();
    }
}

void Follower::RefreshPanel()
{
    const DeviceKeyHold hold;
    m_panel.Refresh();
}

void Follower::LookAtPanel(FollowActions& actions)
{
    int32_t nLevel = 0;
    if (m_panel.ReadOtherLevel(m_rules.Settings().limits.nMax, &nLevel))
        m_rules.OnPanelLevel(NowMs(), nLevel, actions);
}

int Follower::OnPlugEvents(sd_event_source*, int, uint32_t, void* pContext)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    const unsigned nEvents = pFollower->m_plug.Drain();
    if ((nEvents & PLUG_EVENT_DISPLAY) != 0) {
        pFollower->RefreshPanel();
        if (pFollower->m_rules.Settings().bMonitors) {
            pFollower->m_bMonitorsLooked = true;
            pFollower->m_monitors.Detect();
        }
    }
    if ((nEvents & PLUG_EVENT_POWER) == 0)
        return 0;
    const bool bExternal = CoreIsOnExternalPower(true);
    if (pFollower->m_rules.IsInUse(bExternal))
        return 0;
    if (!pFollower->m_panel.HasPanel())
        pFollower->RefreshPanel();  // one may have come since
    pFollower->Decide(true, &FollowRules::OnPlug, bExternal);
    return 0;
}

int Follower::OnRegistryEvents(sd_event_source*, int, uint32_t, void* pContext)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    if (pFollower->m_registry.Drain()) {
        sd_event_source_set_time_relative(pFollower->m_quiet.Get(), QUIET_USEC);
        sd_event_source_set_enabled(pFollower->m_quiet.Get(), SD_EVENT_ONESHOT);
    }
    return 0;
}

int Follower::OnQuiet(sd_event_source* pSource, uint64_t, void* pContext)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    if (pFollower->m_registry.IsBusy()) {
        // Written again meanwhile: its writer's close comes as an event.
        sd_event_source_set_enabled(pSource, SD_EVENT_OFF);
        return 0;
    }
    pFollower->ReadSettings();
    return 0;
}

int Follower::OnLibraryOutput(sd_event_source*, int, uint32_t, void* pContext)
{
    static_cast<Follower*>(pContext)->m_output.Drain();
    return 0;
}

int Follower::OnLockEvents(sd_event_source*, int, uint32_t, void* pContext)
{
    // Someone asked who holds the name; the credentials are the answer.
    static_cast<Follower*>(pContext)->m_lock.Answer();
    return 0;
}

int Follower::OnRunEvents(sd_event_source*, int, uint32_t, void* pContext)
{
    static_cast<Follower*>(pContext)->m_runs.Drain(OnRun, pContext);
    return 0;
}

void Follower::OnRun(void* pContext, bool bExternalPower, int32_t nLevel)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    // A run's word on the source only makes the companion look again: the
    // supply decides.
    const bool bSupplyExternal =
        pFollower->m_rules.IsInUse(bExternalPower) ? bExternalPower : CoreIsOnExternalPower(true);
    pFollower->Decide(false, &FollowRules::OnRun, bExternalPower, bSupplyExternal, nLevel);
}

int Follower::OnHold(sd_event_source*, uint64_t, void* pContext)
{
    static_cast<Follower*>(pContext)->Decide(true, &FollowRules::OnHoldDue);
    return 0;
}

void Follower::OnShown(void* pContext, const char* pszLine, bool bShown, const char* pszWhy)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    char szLine[512];
    if (bShown) {
        snprintf(szLine, sizeof(szLine), "%s shown", pszLine);
        pFollower->Tell(szLine);
        return;
    }
    snprintf(szLine, sizeof(szLine), "%s could not be shown: %s", pszLine, pszWhy);
    pFollower->Tell(szLine);
    pFollower->Decide(false, &FollowRules::OnShowFailed);
}

int32_t* Follower::KnownValue(const char16_t* pszName)
{
    for (int nSource = SOURCE_EXTERNAL; nSource <= SOURCE_BATTERY; ++nSource) {
        if (SameName(pszName, SourceLevelName(nSource)))
            return &m_known.anLevel[nSource];
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand)
            if (SameName(pszName, BandLevelName(nSource, nBand)))
                return &m_known.aanBand[nSource][nBand];
    }
    return &m_nKnownSwitch;  // LightDetectOn, the one other value kept
}

void Follower::Keep(const FollowAction& action)
{
    const Millis msNow = NowMs();
    PendingKeep* pFree = nullptr;
    PendingKeep* pKeep = nullptr;
    for (PendingKeep& each : m_aPending) {
        if (each.pszName != nullptr && SameName(each.pszName, action.pszName))
            pKeep = &each;
        else if (each.pszName == nullptr && pFree == nullptr)
            pFree = &each;
    }
    if (pKeep == nullptr) {
        if (pFree == nullptr) {
            FlushKeeps(msNow, true);  // never the case: there are fewer names than places
            return Keep(action);
        }
        // What the registry is expected to hold when it is written: what the
        // companion knew there when the level came, so that another writer's
        // value stored meanwhile is left alone.
        pKeep = pFree;
        pKeep->pszName = action.pszName;
        pKeep->nCurveSource = action.kind == ActionKind::kKeepCurve ? action.nSource : -1;
        if (pKeep->nCurveSource >= 0)
            pKeep->expectedCurve = m_known.aCurve[action.nSource];
        else
            pKeep->nExpected = *KnownValue(action.pszName);
        pKeep->msLocked = -1;
    }
    // A newer level for the same name takes the older one's place.
    pKeep->nLevel = action.nLevel;
    snprintf(pKeep->szLine, sizeof(pKeep->szLine), "%s", action.szLine);
    if (msNow - m_msLastFlush >= KEEP_PERIOD_MS) {
        FlushKeeps(msNow, false);
        return;
    }
    sd_event_source_set_time(m_keepDue.Get(), static_cast<uint64_t>(m_msLastFlush + KEEP_PERIOD_MS) * 1000);
    sd_event_source_set_enabled(m_keepDue.Get(), SD_EVENT_ONESHOT);
}

int Follower::OnKeepDue(sd_event_source*, uint64_t, void* pContext)
{
    static_cast<Follower*>(pContext)->FlushKeeps(NowMs(), false);
    return 0;
}

void Follower::FlushKeeps(Millis msNow, bool bLast)
{
    bool bAny = false;
    for (const PendingKeep& each : m_aPending)
        bAny = bAny || each.pszName != nullptr;
    if (!bAny)
        return;
    m_msLastFlush = msNow;
    char aszSay[PENDING_KEEPS][sizeof(PendingKeep::szLine) + 64];
    int nSay = 0;
    // A lock held elsewhere is not waited out: the levels wait for the next
    // period, unsaid.
    const bool bLocked = IsRegistryLockedElsewhere();
    if (!bLocked) {
        const DeviceKeyHold hold;
        for (PendingKeep& each : m_aPending) {
            if (each.pszName == nullptr)
                continue;
            int32_t nFound = -1;
            // A curve is written as the rules have it now: the newest points.
            StoredCurve curve;
            KeepOutcome outcome = KeepOutcome::kFailed;
            if (each.nCurveSource >= 0) {
                FormatLightCurve(m_rules.Curve(each.nCurveSource), curve.szText);
                StoredCurve found;
                outcome = KeepFollowCurve(each.pszName, each.expectedCurve, curve.szText, &found);
            } else {
                outcome = KeepFollowLevel(each.pszName, each.nExpected, each.nLevel, &nFound);
            }
            char szName[32];
            CoreWideToBytes(szName, each.pszName, sizeof(szName));
            if (outcome == KeepOutcome::kFailed) {
                if (each.msLocked < 0)
                    each.msLocked = msNow;  // told apart below, once the hold is let go
                continue;
            }
            if (outcome == KeepOutcome::kKept) {
                if (each.nCurveSource >= 0) {
                    curve.state = StoredCurve::kText;
                    m_known.aCurve[each.nCurveSource] = curve;
                    m_rules.OnCurveStored(each.nCurveSource, curve.szText);
                } else {
                    *KnownValue(each.pszName) = each.nLevel;
                }
                if (each.szLine[0] != 0)
                    snprintf(aszSay[nSay++], sizeof(aszSay[0]), "%s", each.szLine);
            } else if (each.nCurveSource >= 0) {
                snprintf(aszSay[nSay++], sizeof(aszSay[0]),
                         "the learned points were not kept as %s: another writer changed it meanwhile", szName);
            } else {
                snprintf(aszSay[nSay++], sizeof(aszSay[0]),
                         "level %ld was not kept as %s: another writer stored %ld there meanwhile",
                         static_cast<long>(each.nLevel), szName, static_cast<long>(nFound));
            }
            each.pszName = nullptr;
        }
    }
    // What could not be written waits while another process holds the lock,
    // within a bound; any other failure is said at once.
    const bool bLockedNow = bLocked || IsRegistryLockedElsewhere();
    bool bWaiting = false;
    for (PendingKeep& each : m_aPending) {
        if (each.pszName == nullptr)
            continue;
        if (each.msLocked < 0)
            each.msLocked = msNow;
        if (bLockedNow && !bLast && msNow - each.msLocked < KEEP_GIVE_UP_MS) {
            bWaiting = true;
            continue;
        }
        char szName[32];
        CoreWideToBytes(szName, each.pszName, sizeof(szName));
        char szWhat[32];
        if (each.nCurveSource >= 0)
            snprintf(szWhat, sizeof(szWhat), "the learned points");
        else
            snprintf(szWhat, sizeof(szWhat), "level %ld", static_cast<long>(each.nLevel));
        if (bLockedNow)
            snprintf(aszSay[nSay++], sizeof(aszSay[0]),
                     "%s could not be kept as %s: the registry stayed locked by another process", szWhat, szName);
        else
            snprintf(aszSay[nSay++], sizeof(aszSay[0]), "%s could not be kept as %s", szWhat, szName);
        each.pszName = nullptr;
    }
    for (int i = 0; i < nSay; ++i)
        Tell(aszSay[i]);
    if (bWaiting) {
        sd_event_source_set_time(m_keepDue.Get(), static_cast<uint64_t>(msNow + KEEP_PERIOD_MS) * 1000);
        sd_event_source_set_enabled(m_keepDue.Get(), SD_EVENT_ONESHOT);
    }
}

void Follower::Tell(const char* pszLine)
{
    // A line counts as a repeat only within a quiet moment of the last.
    sd_event_source_set_time_relative(m_repeatQuiet.Get(), REPEAT_QUIET_USEC);
    sd_event_source_set_enabled(m_repeatQuiet.Get(), SD_EVENT_ONESHOT);
    if (strcmp(pszLine, m_szLastSaid) == 0) {
        ++m_nRepeats;
        return;
    }
    EndRepeats();
    Say(pszLine);
    snprintf(m_szLastSaid, sizeof(m_szLastSaid), "%s", pszLine);
}

void Follower::EndRepeats()
{
    if (m_nRepeats > 0)
        fprintf(stderr, "pellarin-follow: (the line above repeated %ld more times)\n", m_nRepeats);
    m_nRepeats = 0;
}

int Follower::OnRepeatQuiet(sd_event_source*, uint64_t, void* pContext)
{
    // A moment without a line: the count is said, and the same line after
    // it is said in full.
    Follower* pFollower = static_cast<Follower*>(pContext);
    pFollower->EndRepeats();
    pFollower->m_szLastSaid[0] = 0;
    return 0;
}

void Follower::Carry(FollowActions& actions)
{
    if (actions.nDropped > 0) {
        char szLine[96];
        snprintf(szLine, sizeof(szLine), "%d actions of one event were dropped: their list was full", actions.nDropped);
        Tell(szLine);
    }
    for (int i = 0; i < actions.nCount; ++i) {
        const FollowAction& action = actions.aAction[i];
        switch (action.kind) {
            case ActionKind::kShow:
                m_panel.Show(action.nLevel, action.nMax, action.bFade, action.szLine);
                break;
            case ActionKind::kKeep:
            case ActionKind::kKeepCurve:
                Keep(action);
                break;
            case ActionKind::kSay:
                Tell(action.szLine);
                break;
            case ActionKind::kArmHold:
                if (action.msDue < 0) {
                    sd_event_source_set_enabled(m_hold.Get(), SD_EVENT_OFF);
                } else {
                    sd_event_source_set_time(m_hold.Get(), static_cast<uint64_t>(action.msDue) * 1000);
                    sd_event_source_set_enabled(m_hold.Get(), SD_EVENT_ONESHOT);
                }
                break;
            case ActionKind::kClaimSensor:
                m_sensor.Want(true);
                break;
            case ActionKind::kReleaseSensor:
                m_sensor.Want(false);
                break;
            case ActionKind::kMonitors:
                m_monitors.ShowLevel(action.nLevel, action.nMax);
                break;
            case ActionKind::kNotify:
                if (m_notifier)
                    m_notifier->Show(action.nLevel, action.nMax);
                break;
        }
    }
    Publish();
}
