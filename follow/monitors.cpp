#include "follow/monitors.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/level_map.h"
#include "follow/ddc_library.h"
#include "follow/monitors_testing.h"
#include "platform/posix/clock.h"
#include "platform/posix/threads.h"

namespace {

// The VCP feature of a monitor's luminance.
const DDCA_Vcp_Feature_Code BRIGHTNESS_FEATURE = 0x10;
// Monitors beyond this many are left alone.
const int MAX_MONITORS = 16;
// A worker starts at most one write per this time.
const uint32_t WRITE_INTERVAL_MS = 1000;
// ddcutil's own status codes lie beyond this; below it they are errno values.
const int DDCRC_FIRST = 3000;

// Who owns what. Three kinds of thread touch the monitors: the caller's
// (MonitorsDetect, MonitorsShowLevel, MonitorsShutdown), the one detector,
// and one worker per monitor.
// - Everything in Shared, each Monitor included, is read and changed only
//   with s_mutex held, by any of them. A thread lets the mutex go around
//   every call into the library, so that a call that hangs there blocks no
//   other thread.
// - DetectorOwned is the detector thread's alone, without the mutex: the
//   library is loaded and listed there. The workers only call its entry
//   points, which are set before the first worker starts and stay until
//   MonitorsShutdown has seen every thread end; only then does it reset them.
// - The Thread objects are started with s_mutex held (the detector by
//   MonitorsDetect, the workers by Merge on the detector) and joined by
//   MonitorsShutdown without it, once it has set bStopping: from then on
//   nothing starts a thread.

// One monitor, from the display list, and the work for it; under s_mutex.
struct Monitor {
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

// What the callers, the detector and the workers share; under s_mutex.
struct Shared {
    Condition changed;  // a detection or a write has ended
    Monitor aMonitors[MAX_MONITORS];
    bool bDetectWanted = false;
    bool bDetecting = false;
    Condition detectWake;  // work for the detector, or the end
    Thread detector;
    // Set by MonitorsShutdown; cleared only once every thread has ended, so
    // a shutdown that gave up on a hanging write leaves the monitors stopped.
    bool bStopping = false;
    bool bLevelKnown = false;  // the latest level shown, for monitors found later
    int32_t nLevel = 0, nMaxLevel = 0;
    int nFound = 0;
    int nReported = -2;  // what the last line said: -1 no library, else the count
};

// The detector thread's own; see above.
struct DetectorOwned {
    DdcLibrary library;
    bool bLibraryTried = false;
    bool bLibraryLoaded = false;
};

Mutex s_mutex;
Shared s_shared;
DetectorOwned s_detector;

void Describe(const Monitor& monitor, char* pszName, size_t cbName)
{
    snprintf(pszName, cbName, "bus %d (%s)", monitor.nBus, monitor.szModel);
}

// Why a library call failed, in words.
void Explain(DDCA_Status nStatus, int nBus, char* pszWhy, size_t cbWhy)
{
    if (nStatus == -EACCES || nStatus == -EPERM)
        snprintf(pszWhy, cbWhy, "no permission to use /dev/i2c-%d", nBus);
    else if (nStatus < 0 && -nStatus < DDCRC_FIRST)
        snprintf(pszWhy, cbWhy, "%s", strerror(-nStatus));
    else
        snprintf(pszWhy, cbWhy, "ddcutil status %d", nStatus);
}

// A display opened for one read and write, closed with the object.
class OpenDisplay {
public:
    OpenDisplay(const DdcLibrary& library, DDCA_Display_Ref dref) : m_library(library)
    {
        m_nStatus = m_library.m_pfnOpenDisplay(dref, true, &m_handle);
        if (m_nStatus != 0)
            m_handle = nullptr;
    }
    ~OpenDisplay()
    {
        if (m_handle != nullptr)
            m_library.m_pfnCloseDisplay(m_handle);
    }
    OpenDisplay(const OpenDisplay&) = delete;
    OpenDisplay& operator=(const OpenDisplay&) = delete;

    DDCA_Status Status() const { return m_nStatus; }
    DDCA_Display_Handle Handle() const { return m_handle; }

private:
    const DdcLibrary& m_library;
    DDCA_Display_Handle m_handle = nullptr;
    DDCA_Status m_nStatus = 0;
};

// What showing a level on a monitor came to.
enum WriteOutcome {
    WRITE_DONE,
    WRITE_NOT_NEEDED,  // the monitor showed the value already: it was read, not written
    WRITE_FAILED,      // pszWhy says why
};

// Shows the level on one monitor.
WriteOutcome WriteLevel(const DdcLibrary& library, DDCA_Display_Ref dref, int nBus, int32_t nLevel, int32_t nMaxLevel,
                        char* pszWhy, size_t cbWhy)
{
    char szStatus[96];
    const OpenDisplay display(library, dref);
    if (display.Status() != 0) {
        Explain(display.Status(), nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "cannot be opened: %s", szStatus);
        return WRITE_FAILED;
    }
    DDCA_Non_Table_Vcp_Value value = {};
    DDCA_Status nStatus = library.m_pfnGetValue(display.Handle(), BRIGHTNESS_FEATURE, &value);
    if (nStatus != 0) {
        Explain(nStatus, nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "its brightness cannot be read: %s", szStatus);
        return WRITE_FAILED;
    }
    const int32_t nMaxRaw = value.mh << 8 | value.ml;
    const int32_t nShown = value.sh << 8 | value.sl;
    if (nMaxRaw == 0) {
        snprintf(pszWhy, cbWhy, "it reports a brightness maximum of 0");
        return WRITE_FAILED;
    }
    const int32_t nRaw = LevelToRaw(nLevel, nMaxLevel, nMaxRaw);
    if (nRaw == nShown)
        return WRITE_NOT_NEEDED;  // spare the monitor's memory a write
    nStatus = library.m_pfnSetValue(display.Handle(), BRIGHTNESS_FEATURE, static_cast<uint8_t>(nRaw >> 8),
                                    static_cast<uint8_t>(nRaw & 0xff));
    if (nStatus != 0) {
        Explain(nStatus, nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "its brightness cannot be set: %s", szStatus);
        return WRITE_FAILED;
    }
    return WRITE_DONE;
}

// Tells the companion's loop that the report has changed (MonitorsNotifyTo);
// s_mutex is held.
int s_fdNotify = -1;
void Notify()
{
    const uint64_t nOne = 1;
    if (s_fdNotify >= 0 && write(s_fdNotify, &nOne, sizeof(nOne)) < 0) {
        // A count that is full already wakes the loop.
    }
}

// One monitor's worker: shows the latest wanted level, one write at a time.
void* RunMonitor(void* pArgument)
{
    Monitor& monitor = *static_cast<Monitor*>(pArgument);
    MutexLock lock(s_mutex);
    for (;;) {
        if (s_shared.bStopping)
            break;
        if (!monitor.bWanted || !monitor.bListed) {
            monitor.wake.Wait(s_mutex);
            continue;
        }
        const timespec now = MonotonicNow();
        if (monitor.bWritten) {
            const timespec next = TimeAfter(monitor.lastWrite, WRITE_INTERVAL_MS);
            if (IsBefore(now, next)) {
                monitor.wake.WaitUntil(s_mutex, next);
                continue;  // the level may have changed meanwhile
            }
        }
        const DDCA_Display_Ref dref = monitor.dref;
        const int nBus = monitor.nBus;
        const int32_t nLevel = monitor.nLevel, nMaxLevel = monitor.nMaxLevel;
        monitor.bWanted = false;
        monitor.bBusy = true;
        monitor.bWritten = true;
        monitor.lastWrite = now;
        char szName[64];
        Describe(monitor, szName, sizeof(szName));

        char szWhy[160] = "";
        WriteOutcome outcome;
        {
            const MutexUnlock unlock(s_mutex);
            outcome = WriteLevel(s_detector.library, dref, nBus, nLevel, nMaxLevel, szWhy, sizeof(szWhy));
        }

        // A run of failures is said once; only a write that worked ends it
        // (a level the monitor showed already proves nothing of its writes).
        const bool bSay = outcome == WRITE_FAILED && !monitor.bFailing;
        if (outcome != WRITE_NOT_NEEDED)
            monitor.bFailing = outcome == WRITE_FAILED;
        monitor.nShown = outcome == WRITE_FAILED ? 0 : nLevel;
        monitor.nShownMax = nMaxLevel;
        if (bSay) {
            // Unlocked: a standard error that blocks must not stop the others.
            // Said before the write counts as ended, so that whoever waits
            // for the monitors to be idle finds it said.
            const MutexUnlock unlock(s_mutex);
            fprintf(stderr, "pellarin-follow: monitor on %s: %s; tried again at the next change\n", szName, szWhy);
        }
        monitor.bBusy = false;
        s_shared.changed.Broadcast();
        Notify();
    }
    return nullptr;
}

// The monitors of one listing, before they are merged into the state.
struct Listed {
    DDCA_Display_Ref dref;
    int nBus;
    char szModel[sizeof(Monitor::szModel)];
    char szSerial[sizeof(Monitor::szSerial)];
};

bool IsSame(const Monitor& monitor, const Listed& listed)
{
    return monitor.bKnown && monitor.nBus == listed.nBus && strcmp(monitor.szModel, listed.szModel) == 0 &&
           strcmp(monitor.szSerial, listed.szSerial) == 0;
}

// The slot for a listed monitor: its own when it was seen before, else one
// that stands for no monitor now; null when all are taken.
Monitor* SlotFor(const Listed& listed)
{
    for (Monitor& monitor : s_shared.aMonitors)
        if (IsSame(monitor, listed))
            return &monitor;
    for (Monitor& monitor : s_shared.aMonitors)
        if (!monitor.bKnown || (!monitor.bListed && !monitor.bBusy))
            return &monitor;
    return nullptr;
}

// Puts a listing into the shared state; s_mutex is held. Answers how many
// monitors are listed.
int Merge(const Listed* pListed, int nListed)
{
    bool abSeen[MAX_MONITORS] = {};
    for (int i = 0; i < nListed; ++i) {
        Monitor* pMonitor = SlotFor(pListed[i]);
        if (pMonitor == nullptr)
            break;
        Monitor& monitor = *pMonitor;
        const bool bNew = !IsSame(monitor, pListed[i]) || !monitor.bListed;
        if (!IsSame(monitor, pListed[i])) {
            monitor.bKnown = true;
            monitor.nBus = pListed[i].nBus;
            memcpy(monitor.szModel, pListed[i].szModel, sizeof(monitor.szModel));
            memcpy(monitor.szSerial, pListed[i].szSerial, sizeof(monitor.szSerial));
            monitor.bFailing = false;
            monitor.bWritten = false;
        }
        monitor.dref = pListed[i].dref;
        monitor.bListed = true;
        abSeen[pMonitor - s_shared.aMonitors] = true;
        if (bNew && s_shared.bLevelKnown) {
            monitor.bWanted = true;
            monitor.nLevel = s_shared.nLevel;
            monitor.nMaxLevel = s_shared.nMaxLevel;
        }
        // bStopping first: once it is set, MonitorsShutdown may be joining.
        if (!s_shared.bStopping && !monitor.worker.IsRunning() && !monitor.worker.Start(RunMonitor, &monitor)) {
            fprintf(stderr, "pellarin-follow: monitor on bus %d: no thread for it: %s\n", monitor.nBus,
                    strerror(errno));
            monitor.bKnown = monitor.bListed = false;
            abSeen[pMonitor - s_shared.aMonitors] = false;
        }
        monitor.wake.Signal();
    }
    int nFound = 0;
    for (int i = 0; i < MAX_MONITORS; ++i) {
        Monitor& monitor = s_shared.aMonitors[i];
        if (!abSeen[i]) {
            monitor.bListed = false;
            monitor.bWanted = false;
        }
        nFound += monitor.bListed ? 1 : 0;
    }
    return nFound;
}

// Copies up to cb - 1 bytes of a fixed-size field that need not end in 0.
void CopyField(char* pszTo, size_t cbTo, const char* pchFrom, size_t cbFrom)
{
    size_t cb = strnlen(pchFrom, cbFrom);
    if (cb >= cbTo)
        cb = cbTo - 1;
    memcpy(pszTo, pchFrom, cb);
    pszTo[cb] = 0;
}

// Lists the monitors (slow: seconds on some machines) and merges them in;
// says what was found when that differs from the last time.
void Detect()
{
    if (!s_detector.bLibraryTried) {
        s_detector.bLibraryTried = true;
        char szTried[400];
        s_detector.bLibraryLoaded = s_detector.library.Load(szTried, sizeof(szTried));
        if (!s_detector.bLibraryLoaded) {
            fprintf(stderr,
                    "pellarin-follow: monitors are left alone: libddcutil cannot be loaded (tried %s); install "
                    "libddcutil to set external monitors\n",
                    szTried);
            MutexLock lock(s_mutex);
            s_shared.nReported = -1;
            return;
        }
    }
    if (!s_detector.bLibraryLoaded)
        return;

    Listed aListed[MAX_MONITORS];
    int nListed = 0;
    DDCA_Display_Info_List* pList = nullptr;
    const DDCA_Status nStatus = s_detector.library.m_pfnGetDisplayInfoList(false, &pList);
    if (nStatus != 0) {
        char szWhy[96];
        Explain(nStatus, -1, szWhy, sizeof(szWhy));
        fprintf(stderr, "pellarin-follow: the monitors cannot be listed: %s\n", szWhy);
    }
    for (int i = 0; pList != nullptr && i < pList->ct && nListed < MAX_MONITORS; ++i) {
        const DDCA_Display_Info& info = pList->info[i];
        Listed& listed = aListed[nListed++];
        listed.dref = info.dref;
        listed.nBus = info.path.io_mode == DDCA_IO_I2C ? info.path.path.i2c_busno : -1;
        char szMaker[DDCA_EDID_MFG_ID_FIELD_SIZE], szName[DDCA_EDID_MODEL_NAME_FIELD_SIZE];
        CopyField(szMaker, sizeof(szMaker), info.mfg_id, sizeof(info.mfg_id));
        CopyField(szName, sizeof(szName), info.model_name, sizeof(info.model_name));
        snprintf(listed.szModel, sizeof(listed.szModel), "%s%s%s", szMaker, szMaker[0] != 0 ? " " : "", szName);
        CopyField(listed.szSerial, sizeof(listed.szSerial), info.sn, sizeof(info.sn));
    }
    if (pList != nullptr)
        s_detector.library.m_pfnFreeDisplayInfoList(pList);

    char szLine[600];
    {
        MutexLock lock(s_mutex);
        const int nFound = Merge(aListed, nListed);
        s_shared.nFound = nFound;
        if (nFound == s_shared.nReported)
            return;
        s_shared.nReported = nFound;
        if (nFound == 0) {
            snprintf(szLine, sizeof(szLine),
                     "no monitor takes brightness over DDC/CI (it needs the i2c-dev module and access to "
                     "/dev/i2c-*)");
        } else {
            int cch = snprintf(szLine, sizeof(szLine), "%d monitor%s found:", nFound, nFound == 1 ? "" : "s");
            for (const Monitor& monitor : s_shared.aMonitors) {
                if (!monitor.bListed || cch < 0 || static_cast<size_t>(cch) >= sizeof(szLine))
                    continue;
                char szName[64];
                Describe(monitor, szName, sizeof(szName));
                cch += snprintf(szLine + cch, sizeof(szLine) - cch, " %s", szName);
            }
        }
    }
    fprintf(stderr, "pellarin-follow: %s\n", szLine);
}

// The detection thread: one listing at a time, again while asked for.
void* RunDetector(void*)
{
    MutexLock lock(s_mutex);
    for (;;) {
        if (s_shared.bStopping)
            break;
        if (!s_shared.bDetectWanted) {
            s_shared.detectWake.Wait(s_mutex);
            continue;
        }
        s_shared.bDetectWanted = false;
        s_shared.bDetecting = true;
        {
            const MutexUnlock unlock(s_mutex);
            Detect();
        }
        s_shared.bDetecting = false;
        s_shared.changed.Broadcast();
        Notify();
    }
    return nullptr;
}

bool IsIdle()
{
    if (s_shared.bDetectWanted || s_shared.bDetecting)
        return false;
    for (const Monitor& monitor : s_shared.aMonitors)
        if (monitor.bBusy || (monitor.bWanted && monitor.bListed))
            return false;
    return true;
}

// Every thread has ended: the next detection starts afresh.
void Reset()
{
    s_detector.library.Unload();
    s_detector.bLibraryTried = s_detector.bLibraryLoaded = false;
    MutexLock lock(s_mutex);
    s_shared.bDetectWanted = s_shared.bDetecting = false;
    s_shared.bLevelKnown = false;
    s_shared.nFound = 0;
    s_shared.nReported = -2;
    for (Monitor& monitor : s_shared.aMonitors) {
        monitor.bKnown = monitor.bListed = monitor.bWanted = monitor.bBusy = false;
        monitor.bFailing = monitor.bWritten = false;
        monitor.dref = nullptr;
    }
    s_shared.bStopping = false;
}

}  // namespace

void MonitorsDetect()
{
    MutexLock lock(s_mutex);
    if (s_shared.bStopping)
        return;
    s_shared.bDetectWanted = true;
    if (!s_shared.detector.IsRunning() && !s_shared.detector.Start(RunDetector, nullptr)) {
        s_shared.bDetectWanted = false;
        fprintf(stderr, "pellarin-follow: monitors are left alone: no thread to detect them: %s\n", strerror(errno));
        return;
    }
    s_shared.detectWake.Signal();
}

void MonitorsShowLevel(int32_t nLevel, int32_t nMaxLevel)
{
    if (nMaxLevel < 1)
        return;
    if (nLevel < 1)
        nLevel = 1;
    if (nLevel > nMaxLevel)
        nLevel = nMaxLevel;
    MutexLock lock(s_mutex);
    if (s_shared.bStopping)
        return;
    s_shared.bLevelKnown = true;
    s_shared.nLevel = nLevel;
    s_shared.nMaxLevel = nMaxLevel;
    for (Monitor& monitor : s_shared.aMonitors) {
        if (!monitor.bListed)
            continue;
        monitor.bWanted = true;
        monitor.nLevel = nLevel;
        monitor.nMaxLevel = nMaxLevel;
        monitor.wake.Signal();
    }
}

bool MonitorsShutdown(uint32_t nMilliseconds)
{
    {
        MutexLock lock(s_mutex);
        s_shared.bStopping = true;
        s_shared.detectWake.Broadcast();
        for (Monitor& monitor : s_shared.aMonitors)
            monitor.wake.Broadcast();
    }
    // Joined without the mutex: a thread ending takes it on its way out.
    const timespec deadline = DeadlineAfter(nMilliseconds);
    bool bEnded = s_shared.detector.JoinBefore(deadline);
    for (Monitor& monitor : s_shared.aMonitors)
        bEnded = monitor.worker.JoinBefore(deadline) && bEnded;
    if (!bEnded) {
        // A call hangs in the library: it is left to end alone (the library
        // is never unloaded under it), and everything stays stopped until a
        // later shutdown sees it end.
        fprintf(stderr, "pellarin-follow: a monitor did not answer in time; stopped without it\n");
        return false;
    }
    Reset();
    return true;
}

bool MonitorsWaitIdle(uint32_t nMilliseconds)
{
    const timespec deadline = DeadlineAfter(nMilliseconds);
    MutexLock lock(s_mutex);
    while (!IsIdle())
        if (!s_shared.changed.WaitUntil(s_mutex, deadline))
            return IsIdle();
    return true;
}

int MonitorsFound()
{
    MutexLock lock(s_mutex);
    return s_shared.nFound;
}

void MonitorsNotifyTo(int fdWake)
{
    // Under the mutex, as the threads tell it: once this returns with -1, no
    // thread writes to the descriptor given before, which may then close.
    MutexLock lock(s_mutex);
    s_fdNotify = fdWake;
}

int MonitorsReport(MonitorReport* aReport, int nCapacity, int* pnFound)
{
    MutexLock lock(s_mutex);
    *pnFound = s_shared.nReported < 0 ? -1 : s_shared.nFound;
    int nFilled = 0;
    for (const Monitor& monitor : s_shared.aMonitors) {
        if (!monitor.bListed || nFilled >= nCapacity)
            continue;
        MonitorReport& report = aReport[nFilled++];
        report.nLevel = monitor.nShown;
        report.nMaxLevel = monitor.nShownMax;
        Describe(monitor, report.szName, sizeof(report.szName));
    }
    return nFilled;
}
