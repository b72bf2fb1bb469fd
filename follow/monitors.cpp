/*
 * Finds external monitors through libddcutil on one detector thread and writes brightness to each
 * from a worker thread of its own. Detect and ShowLevel note what is wanted under m_mutex and
 * signal; DetectAgainAndAgain then runs List, whose Merge fills the slots and starts the workers,
 * and Work carries a slot's level to WriteLevel. Library calls run with the mutex let go. Each
 * finished listing or write broadcasts m_changed and tells the loop's descriptor. Shutdown sets
 * m_bStopping, joins the threads, and calls Reset only if they all ended.
 */
#include "follow/monitors.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/level_map.h"
#include "follow/ddc_library.h"
#include "platform/posix/clock.h"
#include "platform/posix/threads.h"

namespace {

// The VCP feature of a monitor's luminance.
const DDCA_Vcp_Feature_Code BRIGHTNESS_FEATURE = 0x10;
// A worker starts at most one write per this time.
const uint32_t WRITE_INTERVAL_MS = 1000;
// ddcutil's own status codes lie beyond this; below it they are errno values.
const int DDCRC_FIRST = 3000;

void Describe(int nBus, const char* pszModel, char* pszName, size_t cbName)
{
    snprintf(pszName, cbName, "bus %d (%s)", nBus, pszModel);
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
        // A null handle marks a failed open, so the destructor closes nothing.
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
    // Only a reference is kept: the library must stay loaded until the display is closed.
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
    // Closed by its destructor on every return below, after a failed read or write as well.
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
    // Each value comes as a high and a low byte: 0x01 and 0x2c make 300.
    const int32_t nMaxRaw = value.mh << 8 | value.ml;
    const int32_t nShown = value.sh << 8 | value.sl;
    // Without a maximum there is no scale to map the level onto.
    if (nMaxRaw == 0) {
        snprintf(pszWhy, cbWhy, "it reports a brightness maximum of 0");
        return WRITE_FAILED;
    }
    const int32_t nRaw = LevelToRaw(nLevel, nMaxLevel, nMaxRaw);
    // Compared as raw values, so two levels that map to the same raw value cost no second write.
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

// Copies up to cb - 1 bytes of a fixed-size field that need not end in 0.
void CopyField(char* pszTo, size_t cbTo, const char* pchFrom, size_t cbFrom)
{
    size_t cb = strnlen(pchFrom, cbFrom);
    // Leaves room for the 0: four bytes "ABCD" copied into a buffer of four become "ABC". The
    // target must hold at least one byte.
    if (cb >= cbTo)
        cb = cbTo - 1;
    memcpy(pszTo, pchFrom, cb);
    pszTo[cb] = 0;
}

}  // namespace

ExternalMonitors::ExternalMonitors()
{
    // A worker is handed only its Monitor and finds the mutex and the library through this
    // pointer.
    for (Monitor& monitor : m_aMonitors)
        monitor.pOwner = this;
}

ExternalMonitors::~ExternalMonitors()
{
    bool bGaveUp = false;
    {
        // Held only to read the flag, since Shutdown takes the mutex itself. The flag is still set
        // here only when a shutdown gave up; one that succeeded cleared it in Reset.
        MutexLock lock(m_mutex);
        bGaveUp = m_bStopping;
    }
    if (!bGaveUp)
        Shutdown(MONITORS_STOP_WAIT_MS);
}

bool ExternalMonitors::IsSame(const Monitor& monitor, const Listed& listed)
{
    // The display reference is not compared, as Merge renews it at each listing. The same monitor
    // on another bus counts as a different one.
    return monitor.bKnown && monitor.nBus == listed.nBus && strcmp(monitor.szModel, listed.szModel) == 0 &&
           strcmp(monitor.szSerial, listed.szSerial) == 0;
}

void ExternalMonitors::Notify()
{
    const uint64_t nOne = 1;
    if (m_fdNotify >= 0 && write(m_fdNotify, &nOne, sizeof(nOne)) < 0) {
        // A count that is full already wakes the loop.
    }
}

void* ExternalMonitors::RunMonitor(void* pArgument)
{
    Monitor& monitor = *static_cast<Monitor*>(pArgument);
    ExternalMonitors& monitors = *monitor.pOwner;
    // Merge starts this thread with the mutex held, so the worker gets past here only once the
    // listing is fully merged. Work then holds the mutex except while it waits or calls out.
    MutexLock lock(monitors.m_mutex);
    monitors.Work(monitor);
    return nullptr;
}

// Shows the latest wanted level, one write at a time.
void ExternalMonitors::Work(Monitor& monitor)
{
    for (;;) {
        // Checked again after each wait and each write, before any wanted level, so a level still
        // waiting at the end is dropped.
        if (m_bStopping)
            break;
        if (!monitor.bWanted || !monitor.bListed) {
            monitor.wake.Wait(m_mutex);
            continue;
        }
        const timespec now = MonotonicNow();
        if (monitor.bWritten) {
            // For example, a write starts at 10.0 s and levels come at 10.2 s and 10.6 s. Each
            // wakes the worker, which goes back to waiting until 11.0 s and then writes only the
            // second.
            const timespec next = TimeAfter(monitor.lastWrite, WRITE_INTERVAL_MS);
            if (IsBefore(now, next)) {
                monitor.wake.WaitUntil(m_mutex, next);
                continue;  // the level may have changed meanwhile
            }
        }
        // Copied while the mutex is held: during the write Merge may renew the reference and
        // ShowLevel may replace the level.
        const DDCA_Display_Ref dref = monitor.dref;
        const int nBus = monitor.nBus;
        const int32_t nLevel = monitor.nLevel, nMaxLevel = monitor.nMaxLevel;
        // Cleared before the write, not after, so that a level arriving during it sets the flag
        // again and gets its own turn.
        monitor.bWanted = false;
        // Keeps SlotFor from giving this slot to another monitor while the write runs, even if a
        // detection no longer lists this one.
        monitor.bBusy = true;
        monitor.bWritten = true;
        // The interval counts from the start of an attempt, and one that fails or finds nothing to
        // write counts too.
        monitor.lastWrite = now;
        char szName[64];
        Describe(monitor.nBus, monitor.szModel, szName, sizeof(szName));

        char szWhy[160] = "";
        WriteOutcome outcome;
        {
            const MutexUnlock unlock(m_mutex);
            outcome = WriteLevel(m_library, dref, nBus, nLevel, nMaxLevel, szWhy, sizeof(szWhy));
        }

        // A run of failures is said once; only a write that worked ends it
        // (a level the monitor showed already proves nothing of its writes).
        const bool bSay = outcome == WRITE_FAILED && !monitor.bFailing;
        if (outcome != WRITE_NOT_NEEDED)
            monitor.bFailing = outcome == WRITE_FAILED;
        // Taken from the copies, as monitor.nLevel may already hold a newer level. After a failure
        // nothing sets bWanted here, so the next try waits for a new level.
        monitor.nShown = outcome == WRITE_FAILED ? 0 : nLevel;
        monitor.nShownMax = nMaxLevel;
        if (bSay) {
            // Unlocked: a standard error that blocks must not stop the others.
            // Said before the write counts as ended, so that whoever waits
            // for the monitors to be idle finds it said.
            const MutexUnlock unlock(m_mutex);
            fprintf(stderr, "pellarin-follow: monitor on %s: %s; tried again at the next change\n", szName, szWhy);
        }
        monitor.bBusy = false;
        m_changed.Broadcast();
        Notify();
    }
}

// The slot for a listed monitor: its own when it was seen before, else one
// that stands for no monitor now; null when all are taken.
ExternalMonitors::Monitor* ExternalMonitors::SlotFor(const Listed& listed)
{
    // All slots are searched for the monitor itself before a free one is taken; otherwise a free
    // slot ahead of its own would give it a second worker.
    for (Monitor& monitor : m_aMonitors)
        if (IsSame(monitor, listed))
            return &monitor;
    // A slot whose monitor has gone keeps its thread, which then serves the new monitor.
    for (Monitor& monitor : m_aMonitors)
        if (!monitor.bKnown || (!monitor.bListed && !monitor.bBusy))
            return &monitor;
    return nullptr;
}

int ExternalMonitors::Merge(const Listed* pListed, int nListed)
{
    bool abSeen[MAX_MONITORS] = {};
    for (int i = 0; i < nListed; ++i) {
        Monitor* pMonitor = SlotFor(pListed[i]);
        if (pMonitor == nullptr)
            break;
        Monitor& monitor = *pMonitor;
        // Worked out before the slot is overwritten below. True also for a known monitor that was
        // gone and is back, so that it gets the latest level too.
        const bool bNew = !IsSame(monitor, pListed[i]) || !monitor.bListed;
        if (!IsSame(monitor, pListed[i])) {
            monitor.bKnown = true;
            monitor.nBus = pListed[i].nBus;
            memcpy(monitor.szModel, pListed[i].szModel, sizeof(monitor.szModel));
            memcpy(monitor.szSerial, pListed[i].szSerial, sizeof(monitor.szSerial));
            monitor.bFailing = false;
            // The new monitor need not wait out the interval of the one that had the slot before.
            monitor.bWritten = false;
        }
        monitor.dref = pListed[i].dref;
        monitor.bListed = true;
        abSeen[pMonitor - m_aMonitors] = true;
        if (bNew && m_bLevelKnown) {
            monitor.bWanted = true;
            monitor.nLevel = m_nLevel;
            monitor.nMaxLevel = m_nMaxLevel;
        }
        // m_bStopping first: once it is set, Shutdown may be joining.
        if (!m_bStopping && !monitor.worker.IsRunning() && !monitor.worker.Start(RunMonitor, &monitor)) {
            fprintf(stderr, "pellarin-follow: monitor on bus %d: no thread for it: %s\n", monitor.nBus,
                    strerror(errno));
            // Given up entirely, so the next detection takes the monitor as new and tries to start
            // a thread again. With abSeen false, the loop below also drops its waiting level.
            monitor.bKnown = monitor.bListed = false;
            abSeen[pMonitor - m_aMonitors] = false;
        }
        monitor.wake.Signal();
    }
    int nFound = 0;
    for (int i = 0; i < MAX_MONITORS; ++i) {
        Monitor& monitor = m_aMonitors[i];
        if (!abSeen[i]) {
            // bKnown stays set, so a monitor that comes back finds its old slot as long as no
            // other has taken it.
            monitor.bListed = false;
            monitor.bWanted = false;
        }
        nFound += monitor.bListed ? 1 : 0;
    }
    return nFound;
}

void ExternalMonitors::List()
{
    // Loading is tried once, and a failure is remembered: later detections return silently until
    // Reset clears both flags.
    if (!m_bLibraryTried) {
        m_bLibraryTried = true;
        char szTried[400];
        m_bLibraryLoaded = m_library.Load(szTried, sizeof(szTried));
        if (!m_bLibraryLoaded) {
            fprintf(stderr,
                    "pellarin-follow: monitors are left alone: libddcutil cannot be loaded (tried %s); install "
                    "libddcutil to set external monitors\n",
                    szTried);
            MutexLock lock(m_mutex);
            // Report answers -1 for the count from now on.
            m_nReported = -1;
            return;
        }
    }
    if (!m_bLibraryLoaded)
        return;

    Listed aListed[MAX_MONITORS];
    int nListed = 0;
    DDCA_Display_Info_List* pList = nullptr;
    const DDCA_Status nStatus = m_library.m_pfnGetDisplayInfoList(false, &pList);
    if (nStatus != 0) {
        char szWhy[96];
        Explain(nStatus, -1, szWhy, sizeof(szWhy));
        fprintf(stderr, "pellarin-follow: the monitors cannot be listed: %s\n", szWhy);
    }
    // A listing that gave no list goes on as an empty one, and Merge then marks every monitor as
    // gone.
    for (int i = 0; pList != nullptr && i < pList->ct && nListed < MAX_MONITORS; ++i) {
        const DDCA_Display_Info& info = pList->info[i];
        Listed& listed = aListed[nListed++];
        listed.dref = info.dref;
        // -1 stands for a display that is not reached over an I2C bus.
        listed.nBus = info.path.io_mode == DDCA_IO_I2C ? info.path.path.i2c_busno : -1;
        char szMaker[DDCA_EDID_MFG_ID_FIELD_SIZE], szName[DDCA_EDID_MODEL_NAME_FIELD_SIZE];
        CopyField(szMaker, sizeof(szMaker), info.mfg_id, sizeof(info.mfg_id));
        CopyField(szName, sizeof(szName), info.model_name, sizeof(info.model_name));
        // Maker "ABC" and name "X1" give "ABC X1"; without a maker it is just "X1", with no space
        // before it.
        snprintf(listed.szModel, sizeof(listed.szModel), "%s%s%s", szMaker, szMaker[0] != 0 ? " " : "", szName);
        CopyField(listed.szSerial, sizeof(listed.szSerial), info.sn, sizeof(info.sn));
    }
    if (pList != nullptr)
        m_library.m_pfnFreeDisplayInfoList(pList);

    char szLine[600];
    {
        MutexLock lock(m_mutex);
        const int nFound = Merge(aListed, nListed);
        m_nFound = nFound;
        // m_nReported starts at -2, which no count equals, so the first detection gets its line
        // even when it finds nothing.
        if (nFound == m_nReported)
            return;
        m_nReported = nFound;
        if (nFound == 0) {
            snprintf(szLine, sizeof(szLine),
                     "no monitor takes brightness over DDC/CI (it needs the i2c-dev module and access to "
                     "/dev/i2c-*)");
        } else {
            int cch = snprintf(szLine, sizeof(szLine), "%d monitor%s found:", nFound, nFound == 1 ? "" : "s");
            for (const Monitor& monitor : m_aMonitors) {
                // snprintf answers the length the text would have had, so cch can pass the
                // buffer's end. At 640 of 600 bytes the size left, taken below, would wrap to a
                // huge number.
                if (!monitor.bListed || cch < 0 || static_cast<size_t>(cch) >= sizeof(szLine))
                    continue;
                char szName[64];
                Describe(monitor.nBus, monitor.szModel, szName, sizeof(szName));
                cch += snprintf(szLine + cch, sizeof(szLine) - cch, " %s", szName);
            }
        }
    }
    // Written after the mutex is let go, so a blocked standard error holds up no worker.
    fprintf(stderr, "pellarin-follow: %s\n", szLine);
}

void* ExternalMonitors::RunDetector(void* pArgument)
{
    ExternalMonitors& monitors = *static_cast<ExternalMonitors*>(pArgument);
    MutexLock lock(monitors.m_mutex);
    monitors.DetectAgainAndAgain();
    return nullptr;
}

// One listing at a time, again while asked for.
void ExternalMonitors::DetectAgainAndAgain()
{
    for (;;) {
        if (m_bStopping)
            break;
        if (!m_bDetectWanted) {
            m_detectWake.Wait(m_mutex);
            continue;
        }
        // Cleared before the listing, so a Detect that comes during it leads to one more; several
        // such calls fold into one.
        m_bDetectWanted = false;
        m_bDetecting = true;
        {
            const MutexUnlock unlock(m_mutex);
            List();
        }
        m_bDetecting = false;
        m_changed.Broadcast();
        Notify();
    }
}

// The caller holds m_mutex. A level waiting out the write interval counts as work, one for a
// monitor no longer listed does not.
bool ExternalMonitors::IsIdle() const
{
    if (m_bDetectWanted || m_bDetecting)
        return false;
    for (const Monitor& monitor : m_aMonitors)
        if (monitor.bBusy || (monitor.bWanted && monitor.bListed))
            return false;
    return true;
}

void ExternalMonitors::Reset()
{
    // Done without the mutex, as Shutdown calls this only after joining every thread that could
    // use the library.
    m_library.Unload();
    m_bLibraryTried = m_bLibraryLoaded = false;
    MutexLock lock(m_mutex);
    m_bDetectWanted = m_bDetecting = false;
    // Monitors found after a restart get no level until the next ShowLevel.
    m_bLevelKnown = false;
    m_nFound = 0;
    m_nReported = -2;
    for (Monitor& monitor : m_aMonitors) {
        monitor.bKnown = monitor.bListed = monitor.bWanted = monitor.bBusy = false;
        monitor.bFailing = monitor.bWritten = false;
        monitor.dref = nullptr;
    }
    m_bStopping = false;
}

void ExternalMonitors::Detect()
{
    MutexLock lock(m_mutex);
    if (m_bStopping)
        return;
    m_bDetectWanted = true;
    // The detector is started at the first call and then kept until Shutdown; later calls only
    // wake it.
    if (!m_detector.IsRunning() && !m_detector.Start(RunDetector, this)) {
        // Taken back, or IsIdle would stay false with no thread to do the work.
        m_bDetectWanted = false;
        fprintf(stderr, "pellarin-follow: monitors are left alone: no thread to detect them: %s\n", strerror(errno));
        return;
    }
    m_detectWake.Signal();
}

void ExternalMonitors::ShowLevel(int32_t nLevel, int32_t nMaxLevel)
{
    if (nMaxLevel < 1)
        return;
    // A level is at least 1, which leaves 0 free to mean none in a report: of a maximum of 10, 0
    // becomes 1 and 12 becomes 10.
    if (nLevel < 1)
        nLevel = 1;
    if (nLevel > nMaxLevel)
        nLevel = nMaxLevel;
    MutexLock lock(m_mutex);
    if (m_bStopping)
        return;
    // Kept even when no monitor is listed, for Merge to hand to those found later.
    m_bLevelKnown = true;
    m_nLevel = nLevel;
    m_nMaxLevel = nMaxLevel;
    for (Monitor& monitor : m_aMonitors) {
        if (!monitor.bListed)
            continue;
        monitor.bWanted = true;
        // Replaces a level that is still waiting, so the worker goes straight to the newest.
        monitor.nLevel = nLevel;
        monitor.nMaxLevel = nMaxLevel;
        monitor.wake.Signal();
    }
}

bool ExternalMonitors::Shutdown(uint32_t nMilliseconds)
{
    {
        MutexLock lock(m_mutex);
        // Set under the mutex before the wake-ups, so no thread can check the flag, miss the
        // broadcast and then sleep on.
        m_bStopping = true;
        m_detectWake.Broadcast();
        for (Monitor& monitor : m_aMonitors)
            monitor.wake.Broadcast();
    }
    // Joined without the mutex: a thread ending takes it on its way out.
    const timespec deadline = DeadlineAfter(nMilliseconds);
    // One deadline serves all the joins, so the whole wait is bounded by nMilliseconds, not that
    // much for each thread.
    bool bEnded = m_detector.JoinBefore(deadline);
    for (Monitor& monitor : m_aMonitors)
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

bool ExternalMonitors::WaitIdle(uint32_t nMilliseconds)
{
    const timespec deadline = DeadlineAfter(nMilliseconds);
    MutexLock lock(m_mutex);
    // Asked again after each wake-up, as one ended write may leave others going, and once more
    // when the time is up.
    while (!IsIdle())
        if (!m_changed.WaitUntil(m_mutex, deadline))
            return IsIdle();
    return true;
}

int ExternalMonitors::Found()
{
    MutexLock lock(m_mutex);
    // Stays 0 before the first detection and without the library, where Report gives -1.
    return m_nFound;
}

void ExternalMonitors::NotifyTo(int fdWake)
{
    // Under the mutex, as the threads tell it: once this returns with -1, no
    // thread writes to the descriptor given before, which may then close.
    MutexLock lock(m_mutex);
    m_fdNotify = fdWake;
}

int ExternalMonitors::Report(MonitorReport* aReport, int nCapacity, int* pnFound)
{
    MutexLock lock(m_mutex);
    *pnFound = m_nReported < 0 ? -1 : m_nFound;
    int nFilled = 0;
    for (const Monitor& monitor : m_aMonitors) {
        // *pnFound is not cut to nCapacity, so it can be larger than the number filled in.
        if (!monitor.bListed || nFilled >= nCapacity)
            continue;
        MonitorReport& report = aReport[nFilled++];
        report.nLevel = monitor.nShown;
        report.nMaxLevel = monitor.nShownMax;
        Describe(monitor.nBus, monitor.szModel, report.szName, sizeof(report.szName));
    }
    return nFilled;
}
