#include "follow/monitors.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "devices/common/device.h"
#include "devices/common/level_map.h"
#include "follow/ddc_library.h"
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

// One monitor, from the display list, and the work for it.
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
    bool bFailing = false;  // the last write failed (said once)
    bool bWritten = false;  // lastWrite holds when the last write started
    timespec lastWrite = {};

    Condition wake;
    Thread worker;
};

struct State {
    Mutex mutex;
    Condition changed;  // a detection or a write has ended
    Monitor aMonitors[MAX_MONITORS];
    DdcLibrary library;
    bool bLibraryTried = false;
    bool bLibraryLoaded = false;
    bool bDetectWanted = false;
    bool bDetecting = false;
    Condition detectWake;
    Thread detector;
    bool bStopping = false;
    bool bLevelKnown = false;  // the latest level shown, for monitors found later
    int32_t nLevel = 0, nMaxLevel = 0;
    int nFound = 0;
    int nReported = -2;  // what the last line said: -1 no library, else the count
};

State s_state;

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

// Shows the level on one monitor; false with pszWhy filled when it cannot.
bool WriteLevel(const DdcLibrary& library, DDCA_Display_Ref dref, int nBus, int32_t nLevel, int32_t nMaxLevel,
                char* pszWhy, size_t cbWhy)
{
    char szStatus[96];
    const OpenDisplay display(library, dref);
    if (display.Status() != 0) {
        Explain(display.Status(), nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "cannot be opened: %s", szStatus);
        return false;
    }
    DDCA_Non_Table_Vcp_Value value = {};
    DDCA_Status nStatus = library.m_pfnGetValue(display.Handle(), BRIGHTNESS_FEATURE, &value);
    if (nStatus != 0) {
        Explain(nStatus, nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "its brightness cannot be read: %s", szStatus);
        return false;
    }
    const int32_t nMaxRaw = value.mh << 8 | value.ml;
    const int32_t nShown = value.sh << 8 | value.sl;
    if (nMaxRaw == 0) {
        snprintf(pszWhy, cbWhy, "it reports a brightness maximum of 0");
        return false;
    }
    const int32_t nRaw = LevelToRaw(nLevel, nMaxLevel, nMaxRaw);
    if (nRaw == nShown)
        return true;  // spare the monitor's memory a write
    nStatus = library.m_pfnSetValue(display.Handle(), BRIGHTNESS_FEATURE, static_cast<uint8_t>(nRaw >> 8),
                                    static_cast<uint8_t>(nRaw & 0xff));
    if (nStatus != 0) {
        Explain(nStatus, nBus, szStatus, sizeof(szStatus));
        snprintf(pszWhy, cbWhy, "its brightness cannot be set: %s", szStatus);
        return false;
    }
    return true;
}

bool IsBefore(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// One monitor's worker: shows the latest wanted level, one write at a time.
void* RunMonitor(void* pArgument)
{
    Monitor& monitor = *static_cast<Monitor*>(pArgument);
    MutexLock lock(s_state.mutex);
    for (;;) {
        if (s_state.bStopping)
            break;
        if (!monitor.bWanted || !monitor.bListed) {
            monitor.wake.Wait(s_state.mutex);
            continue;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (monitor.bWritten) {
            const timespec next = TimeAfter(monitor.lastWrite, WRITE_INTERVAL_MS);
            if (IsBefore(now, next)) {
                monitor.wake.WaitUntil(s_state.mutex, next);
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
        bool bShown;
        {
            const MutexUnlock unlock(s_state.mutex);
            bShown = WriteLevel(s_state.library, dref, nBus, nLevel, nMaxLevel, szWhy, sizeof(szWhy));
        }

        monitor.bBusy = false;
        const bool bSay = !bShown && !monitor.bFailing;
        monitor.bFailing = !bShown;
        s_state.changed.Broadcast();
        if (bSay)
            fprintf(stderr, "pellarin-follow: monitor on %s: %s; tried again at the next change\n", szName, szWhy);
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
    for (Monitor& monitor : s_state.aMonitors)
        if (IsSame(monitor, listed))
            return &monitor;
    for (Monitor& monitor : s_state.aMonitors)
        if (!monitor.bKnown || (!monitor.bListed && !monitor.bBusy))
            return &monitor;
    return nullptr;
}

// Puts a listing into the state; the mutex is held. Answers how many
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
        abSeen[pMonitor - s_state.aMonitors] = true;
        if (bNew && s_state.bLevelKnown) {
            monitor.bWanted = true;
            monitor.nLevel = s_state.nLevel;
            monitor.nMaxLevel = s_state.nMaxLevel;
        }
        if (!monitor.worker.IsRunning() && !s_state.bStopping && !monitor.worker.Start(RunMonitor, &monitor)) {
            fprintf(stderr, "pellarin-follow: monitor on bus %d: no thread for it: %s\n", monitor.nBus,
                    strerror(errno));
            monitor.bKnown = monitor.bListed = false;
            abSeen[pMonitor - s_state.aMonitors] = false;
        }
        monitor.wake.Signal();
    }
    int nFound = 0;
    for (int i = 0; i < MAX_MONITORS; ++i) {
        Monitor& monitor = s_state.aMonitors[i];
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
    if (!s_state.bLibraryTried) {
        s_state.bLibraryTried = true;
        char szTried[300];
        s_state.bLibraryLoaded = s_state.library.Load(szTried, sizeof(szTried));
        if (!s_state.bLibraryLoaded) {
            fprintf(stderr,
                    "pellarin-follow: monitors are left alone: libddcutil cannot be loaded (tried %s); install "
                    "libddcutil to set external monitors\n",
                    szTried);
            MutexLock lock(s_state.mutex);
            s_state.nReported = -1;
            return;
        }
    }
    if (!s_state.bLibraryLoaded)
        return;

    Listed aListed[MAX_MONITORS];
    int nListed = 0;
    DDCA_Display_Info_List* pList = nullptr;
    const DDCA_Status nStatus = s_state.library.m_pfnGetDisplayInfoList(false, &pList);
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
        s_state.library.m_pfnFreeDisplayInfoList(pList);

    char szLine[600];
    {
        MutexLock lock(s_state.mutex);
        const int nFound = Merge(aListed, nListed);
        s_state.nFound = nFound;
        if (nFound == s_state.nReported)
            return;
        s_state.nReported = nFound;
        if (nFound == 0) {
            snprintf(szLine, sizeof(szLine),
                     "no monitor takes brightness over DDC/CI (it needs the i2c-dev module and access to "
                     "/dev/i2c-*)");
        } else {
            int cch = snprintf(szLine, sizeof(szLine), "%d monitor%s found:", nFound, nFound == 1 ? "" : "s");
            for (const Monitor& monitor : s_state.aMonitors) {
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
    MutexLock lock(s_state.mutex);
    for (;;) {
        if (s_state.bStopping)
            break;
        if (!s_state.bDetectWanted) {
            s_state.detectWake.Wait(s_state.mutex);
            continue;
        }
        s_state.bDetectWanted = false;
        s_state.bDetecting = true;
        {
            const MutexUnlock unlock(s_state.mutex);
            Detect();
        }
        s_state.bDetecting = false;
        s_state.changed.Broadcast();
    }
    return nullptr;
}

bool IsIdle()
{
    if (s_state.bDetectWanted || s_state.bDetecting)
        return false;
    for (const Monitor& monitor : s_state.aMonitors)
        if (monitor.bBusy || (monitor.bWanted && monitor.bListed))
            return false;
    return true;
}

}  // namespace

void MonitorsDetect()
{
    MutexLock lock(s_state.mutex);
    if (s_state.bStopping)
        return;
    s_state.bDetectWanted = true;
    if (!s_state.detector.IsRunning() && !s_state.detector.Start(RunDetector, nullptr)) {
        s_state.bDetectWanted = false;
        fprintf(stderr, "pellarin-follow: monitors are left alone: no thread to detect them: %s\n", strerror(errno));
        return;
    }
    s_state.detectWake.Signal();
}

void MonitorsShowLevel(int32_t nLevel, int32_t nMaxLevel)
{
    if (nMaxLevel < 1)
        return;
    if (nLevel < 1)
        nLevel = 1;
    if (nLevel > nMaxLevel)
        nLevel = nMaxLevel;
    MutexLock lock(s_state.mutex);
    if (s_state.bStopping)
        return;
    s_state.bLevelKnown = true;
    s_state.nLevel = nLevel;
    s_state.nMaxLevel = nMaxLevel;
    for (Monitor& monitor : s_state.aMonitors) {
        if (!monitor.bListed)
            continue;
        monitor.bWanted = true;
        monitor.nLevel = nLevel;
        monitor.nMaxLevel = nMaxLevel;
        monitor.wake.Signal();
    }
}

bool MonitorsWaitIdle(uint32_t nMilliseconds)
{
    const timespec deadline = DeadlineAfter(nMilliseconds);
    MutexLock lock(s_state.mutex);
    while (!IsIdle())
        if (!s_state.changed.WaitUntil(s_state.mutex, deadline))
            return IsIdle();
    return true;
}

int MonitorsFound()
{
    MutexLock lock(s_state.mutex);
    return s_state.nFound;
}

bool MonitorsShutdown(uint32_t nMilliseconds)
{
    {
        MutexLock lock(s_state.mutex);
        s_state.bStopping = true;
        s_state.detectWake.Broadcast();
        for (Monitor& monitor : s_state.aMonitors)
            monitor.wake.Broadcast();
    }
    const timespec deadline = DeadlineAfter(nMilliseconds);
    bool bEnded = s_state.detector.JoinBefore(deadline);
    for (Monitor& monitor : s_state.aMonitors)
        bEnded = monitor.worker.JoinBefore(deadline) && bEnded;
    if (!bEnded) {
        // A write hangs in the library: let it end alone (the library is
        // never unloaded under it). The workers stay stopped.
        fprintf(stderr, "pellarin-follow: a monitor did not answer in time; stopped without it\n");
        s_state.detector.Detach();
        for (Monitor& monitor : s_state.aMonitors)
            monitor.worker.Detach();
        return false;
    }
    // Every thread has ended: start afresh at the next detection.
    MutexLock lock(s_state.mutex);
    s_state.library.Unload();
    s_state.bLibraryTried = s_state.bLibraryLoaded = false;
    s_state.bDetectWanted = s_state.bDetecting = false;
    s_state.bLevelKnown = false;
    s_state.nFound = 0;
    s_state.nReported = -2;
    for (Monitor& monitor : s_state.aMonitors) {
        monitor.bKnown = monitor.bListed = monitor.bWanted = monitor.bBusy = false;
        monitor.bFailing = monitor.bWritten = false;
        monitor.dref = nullptr;
    }
    s_state.bStopping = false;
    return true;
}
