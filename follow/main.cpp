// pellarin-follow: plays the handheld's own backlight driver on a Linux
// machine. It shows the level kept for the power source when the plug is
// connected or pulled, follows the room's light while the light sensor is
// switched on (LightDetectOn, which pellarin -s flips) with a level per band
// of light that it learns from the user's presses, and carries every level
// to the external monitors (follower.h, rules.h).
//
// One companion runs per user; SIGTERM, SIGINT or SIGHUP ends it cleanly,
// the light sensor let go.
#include <signal.h>
#include <stdio.h>

#include <systemd/sd-event.h>

#include "devices/common/device.h"
#include "follow/follower.h"
#include "platform/posix/registry/store.h"

namespace {

const int s_anEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// A pellarin run holds the registry for milliseconds; a lock held longer is
// not waited out by the companion's loop, which tries again at its next event.
const unsigned REGISTRY_LOCK_WAIT_MS_FOLLOW = 250;

int OnSignal(sd_event_source* pSource, const signalfd_siginfo*, void*)
{
    return sd_event_exit(sd_event_source_get_event(pSource), 0);
}

// The loop, released last.
class EventLoop {
public:
    ~EventLoop() { sd_event_unref(m_pEvent); }
    bool Open() { return sd_event_new(&m_pEvent) >= 0; }
    sd_event* Get() const { return m_pEvent; }

private:
    sd_event* m_pEvent = nullptr;
};

}  // namespace

int main()
{
    RegistrySetProgramName("pellarin-follow");
    RegistrySetLockWait(REGISTRY_LOCK_WAIT_MS_FOLLOW);
    DeviceLoad();
    sigset_t signals;
    sigemptyset(&signals);
    for (const int nSignal : s_anEndSignals)
        sigaddset(&signals, nSignal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    EventLoop loop;
    int nStatus = 1;
    if (!loop.Open()) {
        fprintf(stderr, "pellarin-follow: cannot make its event loop\n");
    } else {
        bool bReady = true;
        for (const int nSignal : s_anEndSignals)
            bReady = bReady && sd_event_add_signal(loop.Get(), nullptr, nSignal, OnSignal, nullptr) >= 0;
        Follower follower(loop.Get());
        if (bReady && follower.Start()) {
            nStatus = sd_event_loop(loop.Get()) >= 0 ? 0 : 1;
            follower.Stop();
            fprintf(stderr, "pellarin-follow: stopped\n");
        }
    }
    DeviceUnload();
    return nStatus;
}
