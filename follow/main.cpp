// pellarin-follow: applies the level stored for the power source when the
// plug is connected or pulled, as the handheld's own driver does, and, while
// the light sensor is switched on (LightDetectOn, which pellarin -s flips),
// follows the room's light with a level per band of light that it learns
// from the user (follower.h).
//
// Everything it waits for is one sd-event loop, using no processor time
// while nothing happens: power-supply events (plug_events.h), the registry
// file's folder (registry_watch.h), the light sensor on the system bus
// (light_sensor.h), signals, and the timers of a band's hold and of a fade,
// armed only while they run. SIGTERM, SIGINT or SIGHUP ends it cleanly.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>

#include <systemd/sd-event.h>

#include "devices/common/device.h"
#include "follow/follower.h"
#include "follow/monitors_hook.h"
#include "follow/plug_events.h"
#include "follow/registry_watch.h"
#include "follow/run_channel.h"
#include "platform/posix/registry/store.h"

namespace {

const int s_anEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Loop {
    Follower* pFollower;
    PlugEvents* pPlug;
    RegistryWatch* pRegistry;
};

int OnSignal(sd_event_source* pSource, const signalfd_siginfo*, void*)
{
    return sd_event_exit(sd_event_source_get_event(pSource), 0);
}

int OnPlug(sd_event_source*, int, uint32_t, void* pContext)
{
    Loop* pLoop = static_cast<Loop*>(pContext);
    const unsigned nEvents = pLoop->pPlug->Drain();
    if ((nEvents & PLUG_EVENT_DISPLAY) != 0)
        FollowMonitorsDisplayChanged();
    if ((nEvents & PLUG_EVENT_POWER) != 0)
        pLoop->pFollower->OnPlugEvent();
    return 0;
}

int OnRegistry(sd_event_source*, int, uint32_t, void* pContext)
{
    Loop* pLoop = static_cast<Loop*>(pContext);
    if (pLoop->pRegistry->Drain())
        pLoop->pFollower->OnRegistryChanged();
    return 0;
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
    // One companion per user: a second one ends at once, saying so.
    RunChannel runs;
    if (runs.Open() == RunChannelState::kOtherRunning)
        return 1;
    DeviceLoad();
    sigset_t signals;
    sigemptyset(&signals);
    for (const int nSignal : s_anEndSignals)
        sigaddset(&signals, nSignal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    // The loop goes first, with the sources that use the descriptors.
    PlugEvents plug;
    RegistryWatch registry;
    EventLoop loop;
    int nStatus = 1;
    if (!loop.Open()) {
        fprintf(stderr, "pellarin-follow: cannot make its event loop\n");
    } else {
        const int fdPlug = plug.Open();
        const int fdRegistry = fdPlug >= 0 ? registry.Open() : -1;
        Follower follower(loop.Get());
        Loop context = {&follower, &plug, &registry};
        bool bReady =
            fdPlug >= 0 && sd_event_add_io(loop.Get(), nullptr, fdPlug, EPOLLIN, OnPlug, &context) >= 0 &&
            (fdRegistry < 0 || sd_event_add_io(loop.Get(), nullptr, fdRegistry, EPOLLIN, OnRegistry, &context) >= 0);
        for (const int nSignal : s_anEndSignals)
            bReady = bReady && sd_event_add_signal(loop.Get(), nullptr, nSignal, OnSignal, nullptr) >= 0;
        if (bReady && follower.Start()) {
            FollowMonitorsStart();
            nStatus = sd_event_loop(loop.Get()) >= 0 ? 0 : 1;
            follower.Stop();
            FollowMonitorsStop();
            fprintf(stderr, "pellarin-follow: stopped\n");
        } else if (fdPlug >= 0) {
            fprintf(stderr, "pellarin-follow: cannot wait for events\n");
        }
    }
    DeviceUnload();
    return nStatus;
}
