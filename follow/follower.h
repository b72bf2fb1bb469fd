// pellarin-follow's loop around its rules (rules.h): it reads the world,
// hands each event to the rules with the time, and carries out what they
// answer. Every source it waits on is one sd-event loop that sleeps while
// nothing happens:
//
//   the runs' announcements   run_channel.h (first: a run may tell of a plug
//                             change before the plug's own event is read)
//   the power supply, displays  plug_events.h
//   the registry file         registry_watch.h, read once its writer is done
//                             and the file has been quiet for a moment
//   the light sensor          light_sensor.h, on the system bus
//   who holds the companion's name  companion_lock.h (asked, then let go)
//   what libraries print      library_output.h, said in the log
//   the hold of a new band, the steps of a fade, the levels waiting to be
//   kept, a repeated line's count: timers armed only while needed
//
// Nothing here waits: the bus calls are asynchronous, the panel is written
// step by step (panel_output.h), the monitors have threads of their own
// (monitors.h), and the registry is held only while values are read or
// written (stored.h).
#pragma once

#include <stdint.h>

#include <optional>

#include "follow/companion_lock.h"
#include "follow/event_source.h"
#include "follow/library_output.h"
#include "follow/light_sensor.h"
#include "follow/logind_session.h"
#include "follow/monitors.h"
#include "follow/notifier.h"
#include "follow/panel_output.h"
#include "follow/plug_events.h"
#include "follow/registry_watch.h"
#include "follow/rules.h"
#include "follow/run_channel.h"
#include "follow/status_file.h"
#include "platform/posix/file.h"

struct sd_event;
struct sd_event_source;

class Follower {
public:
    static const Millis KEEP_PERIOD = 250;
    explicit Follower(sd_event* pEvent);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Reads where things stand and starts waiting; false (said) when it
    // cannot wait for the power supply, or another companion runs.
    bool Start();
    // Lets the sensor go (its release reaching the bus within a bound),
    // finishes a fade, and stops the monitors' threads.
    void Stop();

private:
    static int OnPlugEvents(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnRegistryEvents(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnLibraryOutput(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnLockEvents(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnRunEvents(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnQuiet(sd_event_source* pSource, uint64_t usNow, void* pContext);
    static int OnHold(sd_event_source* pSource, uint64_t usNow, void* pContext);
    static int OnMonitorsChanged(sd_event_source* pSource, int fd, uint32_t nEvents, void* pContext);
    static int OnExit(sd_event_source* pSource, void* pContext);
    static void OnRun(void* pContext, bool bExternalPower, int32_t nLevel);
    static void OnShown(void* pContext, const char* pszLine, bool bShown, const char* pszWhy);

    // The one shape of a callback whose event goes to the rules (pContext is
    // the follower): the event gets the time now and the callback's
    // arguments, and its actions are carried out.
    template <auto pfnEvent, typename... Args>
    static void ToRules(void* pContext, Args... args);
    // The same from within the follower; with bLookFirst the rules first
    // hear of a level another writer put on the panel.
    template <typename Event, typename... Args>
    void Decide(bool bLookFirst, Event pfnEvent, Args... args);

    void ReadSettings();
    // Looks for the panel again, in a hold of the registry of its own.
    void RefreshPanel();
    // Tells the rules of a level that another writer put on the panel, before
    // an event that may change it.
    void LookAtPanel(FollowActions& actions);
    void Carry(FollowActions& actions);
    // Levels to keep wait in m_aPending, a newer one for a name taking the
    // older one's place, and are written at most every KEEP_PERIOD_MS (the
    // first at once), in one hold of the registry; while another process
    // holds its lock they wait, unsaid, up to KEEP_GIVE_UP_MS. A value that
    // another writer stored since the companion last read it is left alone.
    void Keep(const FollowAction& action);
    void FlushKeeps(Millis msNow, bool bLast);
    static int OnKeepDue(sd_event_source* pSource, uint64_t usNow, void* pContext);
    // The value the companion last read or wrote for a name.
    int32_t* KnownValue(const char16_t* pszName);
    // Says a line of the companion's; one said again right after is
    // counted, and the count said when another line comes or after a quiet
    // moment.
    void Tell(const char* pszLine);
    void EndRepeats();
    static int OnRepeatQuiet(sd_event_source* pSource, uint64_t usNow, void* pContext);
    // Writes the status file when what it says has changed.
    void Publish();

    sd_event* m_pEvent;
    CompanionLock m_lock;
    LibraryOutput m_output;
    FollowRules m_rules;
    // The one connection to the system bus, which logind's session and the
    // light sensor share.
    BusConnection m_systemBus;
    LogindSession m_logind;
    PanelOutput m_panel;
    LightSensor m_sensor;
    PlugEvents m_plug;
    RegistryWatch m_registry;
    RunChannel m_runs;
    StatusFile m_status;
    // On-screen feedback, on the session bus while Osd is not 0.
    std::optional<Notifier> m_notifier;
    FileDescriptor m_monitorsChanged;  // an eventfd the monitors' threads count up
    // After the eventfd they count up: their threads stop before it closes.
    ExternalMonitors m_monitors;

    struct PendingKeep {
        const char16_t* pszName = nullptr;  // null: a free place
        int32_t nLevel = 0;
        int32_t nExpected = -1;  // what the registry held as far as the companion knew
        Millis msLocked = -1;    // when it first could not be written
        char szLine[sizeof(FollowAction::szLine)] = "";
        int nCurveSource = -1;      // a curve's points, formatted when written; -1: a level
        StoredCurve expectedCurve;  // for a curve: as nExpected
    };
    // More places than names kept (two levels, twelve bands, two curves,
    // LightDetectOn).
    static const int PENDING_KEEPS = 18;
    PendingKeep m_aPending[PENDING_KEEPS];
    Millis m_msLastFlush = -KEEP_PERIOD;
    // What the registry held as far as the companion knows: last read, or
    // written since.
    FollowSettings m_known;
    int32_t m_nKnownSwitch = -1;
    char m_szLastSaid[512] = "";
    long m_nRepeats = 0;
    bool m_bMonitorsLooked = false;  // the monitors have been looked for
    bool m_bProbed = false;          // the sensor has been looked for (no LightDetectOn stored)

    // The loop's sources that call back into the follower: declared last,
    // so that they are let go before anything they reach.
    EventSource m_outputSource;
    EventSource m_monitorsSource;
    EventSource m_plugSource;
    EventSource m_registrySource;
    EventSource m_lockSource;
    EventSource m_runsSource;
    EventSource m_exitSource;
    EventSource m_hold;
    EventSource m_quiet;
    EventSource m_keepDue;
    EventSource m_repeatQuiet;
};
