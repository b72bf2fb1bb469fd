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
#include <string.h>

#include <systemd/sd-event.h>

#include "devices/common/device.h"
#include "follow/event_source.h"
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

const char s_szUsage[] =
    "Usage: pellarin-follow [--help | --version]\n"
    "The companion of pellarin, run as a user service (systemctl --user enable --now\n"
    "pellarin-follow): it keeps and shows the backlight level of each power source\n"
    "when the plug changes, follows the room's light while LightDetectOn is 1, sets\n"
    "external monitors over DDC/CI and shows levels on the desktop. One runs per\n"
    "user; SIGTERM, SIGINT or SIGHUP ends it. See pellarin-follow(1).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

// The answer to the command line: -1 to run, else the exit status. Nothing
// here starts the companion or looks for another.
int AnswerArguments(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const char* pszArgument = argv[1];
    if (argc == 2 && strcmp(pszArgument, "--help") == 0) {
        fputs(s_szUsage, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && strcmp(pszArgument, "--version") == 0) {
        fputs("pellarin-follow " PELLARIN_VERSION "\n", stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (strcmp(pszArgument, "--help") == 0 || strcmp(pszArgument, "--version") == 0)
        pszArgument = argv[2];  // nothing may follow them
    fprintf(stderr, "pellarin-follow: unknown option '%s'\nTry 'pellarin-follow --help'.\n", pszArgument);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int nAnswer = AnswerArguments(argc, argv);
    if (nAnswer >= 0)
        return nAnswer;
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
        // Owned, and let go before the loop they belong to.
        EventSource aSignals[sizeof(s_anEndSignals) / sizeof(s_anEndSignals[0])];
        bool bReady = true;
        for (size_t i = 0; i < sizeof(s_anEndSignals) / sizeof(s_anEndSignals[0]); ++i)
            bReady =
                bReady && sd_event_add_signal(loop.Get(), aSignals[i].Put(), s_anEndSignals[i], OnSignal, nullptr) >= 0;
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
