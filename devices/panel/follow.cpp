// pellarin-follow: applies the level stored for the power source when the
// plug is connected or pulled, as the handheld's own driver does.
//
// It waits, using no processor time, for power-supply and display events
// (libudev's monitor on the "power_supply" and "drm" subsystems;
// PELLARIN_FOLLOW_EVENTS names a FIFO to read events from instead, for tests:
// each line is one event, "drm" a display change, any other line a
// power-supply change). When the power source has changed, it first stores
// the level that the panel shows under the source that just ended, so that a
// change made with any tool is remembered for that source, then shows the
// level stored for the new source (none stored: the panel is left alone).
// The external monitors get that level too, and are looked for again when a
// display comes or goes (devices/panel/follow_monitors.h). One line per
// change goes to standard error (the journal, as a service). SIGTERM or
// SIGINT ends it cleanly.
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "devices/common/device.h"
#include "devices/panel/follow_monitors.h"
#include "devices/panel/panel.h"
#include "platform/core.h"

namespace {

const char* SourceName(bool bExternalPower)
{
    return bExternalPower ? "external power" : "battery";
}

// The source changed from bOld to its opposite.
void Follow(bool bOld)
{
    const bool bNew = !bOld;
    ForgetPanel();  // panels come and go while the companion runs
    const char* pszPanel = FindPanel();
    int32_t nShown = 0;
    char szKept[64] = "the panel's level could not be read";
    if (pszPanel != nullptr && ReadShownLevel(pszPanel, &nShown)) {
        if (StoreLevel(LevelName(bOld), nShown))
            snprintf(szKept, sizeof(szKept), "level %ld kept for %s", static_cast<long>(nShown), SourceName(bOld));
        else
            snprintf(szKept, sizeof(szKept), "level %ld could not be kept", static_cast<long>(nShown));
    }
    int32_t nStored = 0;
    const bool bStored = ReadStoredLevel(LevelName(bNew), &nStored);
    if (!bStored)
        fprintf(stderr, "pellarin-follow: on %s: %s; no level stored for %s, the panel is left as it is\n",
                SourceName(bNew), szKept, SourceName(bNew));
    else if (pszPanel != nullptr && ShowLevel(pszPanel, nStored))
        fprintf(stderr, "pellarin-follow: on %s: %s; level %ld shown\n", SourceName(bNew), szKept,
                static_cast<long>(nStored));
    else
        fprintf(stderr, "pellarin-follow: on %s: %s; level %ld could not be shown\n", SourceName(bNew), szKept,
                static_cast<long>(nStored));
    if (bStored)
        FollowMonitorsShow(nStored);
    // Other runs may change the registry until the next change.
    DeviceReleaseKey();
}

// What a wait for events brought.
const unsigned EVENT_POWER = 1;
const unsigned EVENT_DISPLAY = 2;

// Where power-supply and display events come from.
class Events {
public:
    ~Events()
    {
        if (m_pMonitor != nullptr)
            udev_monitor_unref(m_pMonitor);
        if (m_pUdev != nullptr)
            udev_unref(m_pUdev);
        if (m_fdFifo >= 0)
            close(m_fdFifo);
    }

    // The descriptor to wait on, or -1.
    int Open()
    {
        if (const char* pszFifo = getenv("PELLARIN_FOLLOW_EVENTS")) {
            // Read and write, so the FIFO never reads as ended between writers.
            m_fdFifo = open(pszFifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            return m_fdFifo;
        }
        m_pUdev = udev_new();
        m_pMonitor = m_pUdev != nullptr ? udev_monitor_new_from_netlink(m_pUdev, "udev") : nullptr;
        if (m_pMonitor == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "power_supply", nullptr) < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "drm", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_pMonitor) < 0)
            return -1;
        return udev_monitor_get_fd(m_pMonitor);
    }

    // Takes every pending event; answers what they were (EVENT_ bits).
    unsigned Drain()
    {
        unsigned nEvents = 0;
        if (m_fdFifo >= 0) {
            char ach[256];
            ssize_t cb;
            while ((cb = read(m_fdFifo, ach, sizeof(ach))) > 0)
                for (ssize_t i = 0; i < cb; ++i)
                    nEvents |= TakeFifoByte(ach[i]);
            return nEvents;
        }
        while (udev_device* pDevice = udev_monitor_receive_device(m_pMonitor)) {
            const char* pszSubsystem = udev_device_get_subsystem(pDevice);
            nEvents |= pszSubsystem != nullptr && strcmp(pszSubsystem, "drm") == 0 ? EVENT_DISPLAY : EVENT_POWER;
            udev_device_unref(pDevice);
        }
        return nEvents;
    }

private:
    // One byte of the FIFO; a line's end makes it an event.
    unsigned TakeFifoByte(char ch)
    {
        if (ch != '\n') {
            if (m_cchLine < sizeof(m_szLine) - 1)
                m_szLine[m_cchLine] = ch;
            ++m_cchLine;
            return 0;
        }
        const bool bDisplay = m_cchLine == 3 && memcmp(m_szLine, "drm", 3) == 0;
        m_cchLine = 0;
        return bDisplay ? EVENT_DISPLAY : EVENT_POWER;
    }

    char m_szLine[8] = "";
    size_t m_cchLine = 0;
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    int m_fdFifo = -1;
};

}  // namespace

int main()
{
    DeviceLoad();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int fdSignals = signalfd(-1, &signals, SFD_CLOEXEC);

    Events events;
    const int fdEvents = events.Open();
    if (fdSignals < 0 || fdEvents < 0) {
        fprintf(stderr, "pellarin-follow: cannot watch the power supply: %s\n", strerror(errno));
        return 1;
    }
    bool bExternal = CoreIsOnExternalPower(true);
    fprintf(stderr, "pellarin-follow: watching the power supply; on %s\n", SourceName(bExternal));
    FollowMonitorsStart();
    for (;;) {
        pollfd afd[2] = {{fdSignals, POLLIN, 0}, {fdEvents, POLLIN, 0}};
        if (poll(afd, 2, -1) < 0 && errno != EINTR)
            break;
        if (afd[0].revents != 0)
            break;
        if (afd[1].revents == 0)
            continue;
        const unsigned nEvents = events.Drain();
        if ((nEvents & EVENT_DISPLAY) != 0)
            FollowMonitorsDisplayChanged();
        if ((nEvents & EVENT_POWER) == 0)
            continue;
        const bool bNow = CoreIsOnExternalPower(true);
        if (bNow != bExternal)
            Follow(bExternal);
        bExternal = bNow;
    }
    FollowMonitorsStop();
    fprintf(stderr, "pellarin-follow: stopped\n");
    close(fdSignals);
    DeviceUnload();
    return 0;
}
