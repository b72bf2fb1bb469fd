// pellarin-follow: applies the level stored for the power source when the
// plug is connected or pulled, as the handheld's own driver does.
//
// It waits, using no processor time, for power-supply events (libudev's
// monitor on the "power_supply" subsystem; PELLARIN_FOLLOW_EVENTS names a
// FIFO to read events from instead, for tests; anything else is refused).
// When the power source has changed, it first stores the level that the
// panel shows under the source that just ended, so that a change made with
// any tool is remembered for that source, then shows the level stored for
// the new source (none stored: the panel is left alone). A stored level that
// cannot be read is not taken for none: that change keeps and shows nothing.
// One line per change goes to standard error (the journal, as a service).
// SIGTERM, SIGINT or SIGHUP ends it cleanly, with a closing line.
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/common/device.h"
#include "devices/common/say.h"
#include "devices/panel/panel.h"

namespace {

const char* SourceName(bool bExternalPower)
{
    return bExternalPower ? "external power" : "battery";
}

// Whether the panel shows the level of the source in use: not after a change
// whose stored level could not be read or shown, when the panel still shows
// the other source's level. The next change then keeps nothing for this
// source, so that a failed read never overwrites a stored level.
bool s_bShowsOwnLevel = true;

// The source changed from bOld to its opposite. Every level kept or shown is
// within the limits; the registry is held for this change only, with its own
// wait for the lock and its own diagnostics, and let go before the panel is
// written.
void Follow(bool bOld)
{
    const bool bNew = !bOld;
    ForgetPanel();  // panels come and go while the companion runs
    int32_t nStored = 0;
    const StoredValue stored = ReadStoredLevel(LevelName(bNew), &nStored);
    if (stored == STORED_UNREADABLE) {
        DeviceSay("pellarin-follow: on %s: the registry could not be read; nothing kept, the panel is left as it is",
                  SourceName(bNew));
        s_bShowsOwnLevel = false;
        DeviceReleaseKey();
        return;
    }
    const char* pszPanel = FindPanel();
    const DeviceLimits limits = CheckedLimits();
    char szKept[96];
    int32_t nShown = 0;
    if (!s_bShowsOwnLevel)
        snprintf(szKept, sizeof(szKept), "nothing kept for %s (its level was not shown)", SourceName(bOld));
    else if (pszPanel == nullptr || !ReadShownLevel(pszPanel, &nShown))
        snprintf(szKept, sizeof(szKept), "the panel's level could not be read");
    else {
        nShown = ClampLevel(nShown, limits);
        if (StoreLevel(LevelName(bOld), nShown))
            snprintf(szKept, sizeof(szKept), "level %ld kept for %s", static_cast<long>(nShown), SourceName(bOld));
        else
            snprintf(szKept, sizeof(szKept), "level %ld could not be kept", static_cast<long>(nShown));
    }
    if (stored == STORED_NONE) {
        // The level the panel shows becomes the new source's own.
        DeviceSay("pellarin-follow: on %s: %s; no level stored for %s, the panel is left as it is", SourceName(bNew),
                  szKept, SourceName(bNew));
        s_bShowsOwnLevel = true;
    } else {
        nStored = ClampLevel(nStored, limits);
        s_bShowsOwnLevel = pszPanel != nullptr && ShowLevel(pszPanel, nStored);
        DeviceSay("pellarin-follow: on %s: %s; level %ld %s", SourceName(bNew), szKept, static_cast<long>(nStored),
                  s_bShowsOwnLevel ? "shown" : "could not be shown");
    }
    // Other runs may change the registry until the next change.
    DeviceReleaseKey();
}

// Where power-supply events come from.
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

    // The descriptor to wait on, or -1 after one line on standard error.
    int Open()
    {
        if (const char* pszFifo = getenv("PELLARIN_FOLLOW_EVENTS")) {
            // Read and write, so the FIFO never reads as ended between
            // writers. Anything but a FIFO would always read as ready.
            m_fdFifo = open(pszFifo, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat st;
            if (m_fdFifo < 0 || fstat(m_fdFifo, &st) != 0) {
                DeviceSay("pellarin-follow: PELLARIN_FOLLOW_EVENTS: %s cannot be opened: %s", pszFifo, strerror(errno));
                return -1;
            }
            if (!S_ISFIFO(st.st_mode)) {
                DeviceSay("pellarin-follow: PELLARIN_FOLLOW_EVENTS: %s is not a FIFO", pszFifo);
                return -1;
            }
            return m_fdFifo;
        }
        m_pUdev = udev_new();
        m_pMonitor = m_pUdev != nullptr ? udev_monitor_new_from_netlink(m_pUdev, "udev") : nullptr;
        if (m_pMonitor == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "power_supply", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_pMonitor) < 0) {
            DeviceSay("pellarin-follow: cannot watch the power supply: %s", strerror(errno));
            return -1;
        }
        return udev_monitor_get_fd(m_pMonitor);
    }

    // Takes every pending event.
    void Drain()
    {
        if (m_fdFifo >= 0) {
            char ach[256];
            while (read(m_fdFifo, ach, sizeof(ach)) > 0) {
            }
            return;
        }
        while (udev_device* pDevice = udev_monitor_receive_device(m_pMonitor))
            udev_device_unref(pDevice);
    }

private:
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
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int fdSignals = signalfd(-1, &signals, SFD_CLOEXEC);
    if (fdSignals < 0) {
        DeviceSay("pellarin-follow: cannot watch for signals: %s", strerror(errno));
        return 1;
    }

    Events events;
    const int fdEvents = events.Open();
    if (fdEvents < 0) {
        close(fdSignals);
        return 1;
    }
    bool bExternal = IsOnExternalPower(true);
    DeviceSay("pellarin-follow: watching the power supply; on %s", SourceName(bExternal));
    for (;;) {
        pollfd afd[2] = {{fdSignals, POLLIN, 0}, {fdEvents, POLLIN, 0}};
        if (poll(afd, 2, -1) < 0 && errno != EINTR)
            break;
        if (afd[0].revents != 0)
            break;
        if (afd[1].revents == 0)
            continue;
        events.Drain();
        const bool bNow = IsOnExternalPower(true);
        if (bNow != bExternal)
            Follow(bExternal);
        bExternal = bNow;
    }
    DeviceSay("pellarin-follow: stopped");
    close(fdSignals);
    DeviceUnload();
    return 0;
}
