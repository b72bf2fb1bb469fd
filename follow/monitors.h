// External monitors that take their brightness over DDC/CI (feature 0x10,
// luminance), driven by the companion through libddcutil
// (follow/ddc_library.h).
//
// Nothing here blocks its caller on a monitor: detection and every write run
// on threads of their own. Each monitor has its own worker, so a slow one
// delays no other; a worker has at most one write in flight and keeps only
// the latest wanted level meanwhile, and it starts at most one write a
// second, which both spares the monitor's memory and folds a burst of key
// presses into two writes: the first level at once, the last one after.
// A level maps onto each monitor's own maximum by the shared mapping
// (common/level_map.h); a monitor that already shows the raw value
// is not written; there are no fades. A display is opened only for one read
// and write and closed right after, so other programs can use it too.
//
// Standard error gets one line per detection whose outcome differs from the
// one before (the monitors found, none, or no library: missing, or refused
// as cut short), and one line when a monitor starts failing (naming its bus
// and model), which is tried again at the next level shown, never in a
// loop; it is said again only after a write to it worked.
//
// The companion's follower owns one ExternalMonitors; its tests make their
// own.
#pragma once

#include <stdint.h>
#include <time.h>

#include "follow/ddc_library.h"
#include "platform/posix/threads.h"

// What the monitors are, for the companion's status (ExternalMonitors::Report).
struct MonitorReport {
    int32_t nLevel;
    int32_t nMaxLevel;
    char szName[64];
};

// How long the companion's end waits for the monitors: a write that hangs
// in libddcutil delays its exit by no more than this.
const uint32_t MONITORS_STOP_WAIT_MS = 2000;

class ExternalMonitors {
public:
    ExternalMonitors();
    // Stops them as Shutdown(MONITORS_STOP_WAIT_MS) does, unless a shutdown
    // has given up on a call already. A call left hanging in the library
    // outlives no process: its owner goes only at the companion's end.
    ~ExternalMonitors();
    ExternalMonitors(const ExternalMonitors&) = delete;
    ExternalMonitors& operator=(const ExternalMonitors&) = delete;

    // Looks for the monitors again, off the caller's thread: at start and
    // after a display was plugged or unplugged. A monitor found that was not
    // there before gets the latest level shown.
    void Detect();

    // Shows the level (1..nMaxLevel) on every monitor found, each on its own
    // scale; returns at once.
    void ShowLevel(int32_t nLevel, int32_t nMaxLevel);

    // Where the monitors tell that what Report answers has changed (a
    // detection or a write has ended): a descriptor, such as an eventfd,
    // that gets an 8-byte count of 1 written to it; -1 for none. Once this
    // returns with -1, no thread writes to the descriptor given before.
    void NotifyTo(int fdWake);

    // *pnFound is how many the last detection found (-1 before one ended, or
    // without libddcutil); for each found, up to nCapacity, the level it was
    // last given (0: none yet, or its write failed), the maximum that level
    // is of, and which it is. Answers how many were filled in.
    int Report(MonitorReport* aReport, int nCapacity, int* pnFound);

    // Stops the detector and the workers: waits up to nMilliseconds for the
    // calls in flight (levels still waiting are dropped); returns at once
    // when none is. False, with one line on standard error, when a call did
    // not end in time: it is left to end alone, and the monitors stay
    // stopped (nothing is detected or shown) until a later Shutdown sees it
    // end. After a shutdown that returned true the next Detect starts
    // afresh.
    bool Shutdown(uint32_t nMilliseconds);

    // For the tests, which wait where the companion never does: up to
    // nMilliseconds until no detection and no write is waiting or in flight
    // (false when that did not happen in time); and how many monitors the
    // last detection found.
    bool WaitIdle(uint32_t nMilliseconds);
    int Found();

private:
    // Monitors beyond this many are left alone.
    static const int MAX_MONITORS = 16;

    // Who owns what. Three kinds of thread touch the monitors: the caller's
    // (Detect, ShowLevel, Shutdown), the one detector, and one worker per
    // monitor.
    // - Everything under "Shared", each Monitor included, is read and
    //   changed only with m_mutex held, by any of them. A thread lets the
    //   mutex go around every call into the library, so that a call that
    //   hangs there blocks no other thread.
    // - What is under "The detector's own" is the detector thread's alone,
    //   without the mutex: the library is loaded and listed there. The
    //   workers only call its entry points, which are set before the first
    //   worker starts and stay until Shutdown has seen every thread end;
    //   only then does it reset them.
    // - The Thread objects are started with m_mutex held (the detector by
    //   Detect, the workers by Merge on the detector) and joined by Shutdown
    //   without it, once it has set m_bStopping: from then on nothing starts
    //   a thread.

    // One monitor, from the display list, and the work for it.
    struct Monitor {
        ExternalMonitors* pOwner = nullptr;
        // Who it is: kept while later detections list it again.
        bool bKnown = false;   // the slot stands for a monitor
        bool bListed = false;  // the last detection listed it
        DDCA_Display_Ref dref = nullptr;
        int nBus = -1;
        char szModel[DDCA_EDID_MFG_ID_FIELD_SIZE + DDCA_EDID_MODEL_NAME_FIELD_SIZE + 1] = "";
        char szSerial[DDCA_EDID_SN_ASCII_FIELD_SIZE] = "";

        // What to show, and the write in flight.
        bool bWanted = false;  // a level waits to be shown
        int32_t nLevel = 0, nMaxLevel = 0;
        bool bBusy = false;     // a write is in flight
        bool bFailing = false;  // the last write failed (said once per run of failures)
        bool bWritten = false;  // lastWrite holds when the last write started
        timespec lastWrite = {};
        int32_t nShown = 0, nShownMax = 0;  // the level its last write that worked gave it

        Condition wake;  // work for the worker, or the end
        Thread worker;
    };
    // A monitor of one listing, before it is merged into the state.
    struct Listed {
        DDCA_Display_Ref dref;
        int nBus;
        char szModel[sizeof(Monitor::szModel)];
        char szSerial[sizeof(Monitor::szSerial)];
    };

    static void* RunMonitor(void* pArgument);
    static void* RunDetector(void* pArgument);
    // One monitor's worker, and the detector, with m_mutex held.
    void Work(Monitor& monitor);
    void DetectAgainAndAgain();
    // Lists the monitors (slow: seconds on some machines) and merges them
    // in; says what was found when that differs from the last time.
    void List();
    // Puts a listing into the shared state, m_mutex held; answers how many
    // monitors are listed.
    int Merge(const Listed* pListed, int nListed);
    Monitor* SlotFor(const Listed& listed);
    static bool IsSame(const Monitor& monitor, const Listed& listed);
    // Tells the companion's loop that the report has changed; m_mutex held.
    void Notify();
    bool IsIdle() const;
    // Every thread has ended: the next detection starts afresh.
    void Reset();

    Mutex m_mutex;
    // Shared.
    Condition m_changed;  // a detection or a write has ended
    Monitor m_aMonitors[MAX_MONITORS];
    bool m_bDetectWanted = false;
    bool m_bDetecting = false;
    Condition m_detectWake;  // work for the detector, or the end
    Thread m_detector;
    // Set by Shutdown; cleared only once every thread has ended, so a
    // shutdown that gave up on a hanging write leaves the monitors stopped.
    bool m_bStopping = false;
    bool m_bLevelKnown = false;  // the latest level shown, for monitors found later
    int32_t m_nLevel = 0, m_nMaxLevel = 0;
    int m_nFound = 0;
    int m_nReported = -2;  // what the last line said: -1 no library, else the count
    int m_fdNotify = -1;
    // The detector's own.
    DdcLibrary m_library;
    bool m_bLibraryTried = false;
    bool m_bLibraryLoaded = false;
};
