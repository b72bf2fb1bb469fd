// Runs the companion's on-screen feedback (follow/notifier.h) in an sd-event
// loop for notifier_test.py: it takes one command a line on standard input
// and prints its answers on standard output, one a line, after the
// milliseconds since it started:
//   show LEVEL MAX      Notifier::Show, then "shown" once it has returned
//   ping                answers "pong" (the loop is not held up)
// What the notifier says goes to standard error.
#include <stdio.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <systemd/sd-event.h>

#include "follow/notifier.h"

namespace {

uint64_t s_usStart = 0;

uint64_t NowUsec()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void Print(const std::string& event)
{
    printf("%llu %s\n", static_cast<unsigned long long>((NowUsec() - s_usStart) / 1000u), event.c_str());
    fflush(stdout);
}

struct Probe {
    sd_event* pEvent = nullptr;
    Notifier* pNotifier = nullptr;
    std::string input;
};

void Run(Probe& probe, const std::string& line)
{
    int nLevel = 0;
    int nMaxLevel = 0;
    if (line == "ping") {
        Print("pong");
    } else if (sscanf(line.c_str(), "show %d %d", &nLevel, &nMaxLevel) == 2) {
        probe.pNotifier->Show(nLevel, nMaxLevel);
        Print("shown");
    } else {
        Print("unknown command: " + line);
    }
}

int OnInput(sd_event_source* pSource, int fd, uint32_t, void* pContext)
{
    Probe& probe = *static_cast<Probe*>(pContext);
    char achBuffer[4096];
    const ssize_t cb = read(fd, achBuffer, sizeof(achBuffer));
    if (cb <= 0) {
        sd_event_source_set_enabled(pSource, SD_EVENT_OFF);
        return sd_event_exit(probe.pEvent, 0);
    }
    probe.input.append(achBuffer, static_cast<size_t>(cb));
    size_t nEnd;
    while ((nEnd = probe.input.find('\n')) != std::string::npos) {
        const std::string line = probe.input.substr(0, nEnd);
        probe.input.erase(0, nEnd + 1);
        Run(probe, line);
    }
    return 0;
}

}  // namespace

int main()
{
    s_usStart = NowUsec();
    Probe probe;
    if (sd_event_default(&probe.pEvent) < 0)
        return 1;
    {
        Notifier notifier(probe.pEvent);
        probe.pNotifier = &notifier;
        sd_event_source* pInput = nullptr;
        if (sd_event_add_io(probe.pEvent, &pInput, STDIN_FILENO, EPOLLIN, OnInput, &probe) < 0)
            return 1;
        Print("ready");
        sd_event_loop(probe.pEvent);
        sd_event_source_unref(pInput);
    }
    sd_event_unref(probe.pEvent);
    return 0;
}
