// What the companion's probes (bus_clients_probe.cpp, notifier_probe.cpp)
// share: they run a client in an sd-event loop, take one command a line on
// standard input and print each answer or event on standard output, one a
// line, after the milliseconds since the probe started.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <systemd/sd-event.h>

namespace probe_loop {

inline uint64_t NowUsec()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// When the probe started: the first call, which RunProbe makes first.
inline uint64_t StartUsec()
{
    static const uint64_t s_usStart = NowUsec();
    return s_usStart;
}

// One line on standard output, at once.
inline void Print(const std::string& event)
{
    printf("%llu %s\n", static_cast<unsigned long long>((NowUsec() - StartUsec()) / 1000u), event.c_str());
    fflush(stdout);
}

// Runs one command; answers false when no further command is to be read.
using RunCommand = bool (*)(void* pContext, const std::string& line);

struct CommandInput {
    sd_event* pEvent;
    RunCommand pfnRun;
    void* pContext;
    std::string pending;  // read, not yet a whole line
    bool bStopped;
};

inline int OnInput(sd_event_source* pSource, int fd, uint32_t, void* pContext)
{
    CommandInput& input = *static_cast<CommandInput*>(pContext);
    char achBuffer[4096];
    const ssize_t cb = read(fd, achBuffer, sizeof(achBuffer));
    if (cb <= 0) {
        sd_event_source_set_enabled(pSource, SD_EVENT_OFF);
        return sd_event_exit(input.pEvent, 0);
    }
    input.pending.append(achBuffer, static_cast<size_t>(cb));
    size_t nEnd;
    while (!input.bStopped && (nEnd = input.pending.find('\n')) != std::string::npos) {
        const std::string line = input.pending.substr(0, nEnd);
        input.pending.erase(0, nEnd + 1);
        input.bStopped = !input.pfnRun(input.pContext, line);
    }
    return 0;
}

// Prints "ready" and runs pEvent's loop, handing each line of standard
// input to pfnRun, until the loop is left: when standard input ends, or
// when a command leaves it. Answers false when standard input cannot be
// watched.
inline bool RunCommands(sd_event* pEvent, RunCommand pfnRun, void* pContext)
{
    CommandInput input{pEvent, pfnRun, pContext, std::string(), false};
    sd_event_source* pInput = nullptr;
    if (sd_event_add_io(pEvent, &pInput, STDIN_FILENO, EPOLLIN, OnInput, &input) < 0)
        return false;
    Print("ready");
    sd_event_loop(pEvent);
    sd_event_source_unref(pInput);
    return true;
}

// A probe's main: starts the clock, runs pfnRun over the default event
// loop and lets the loop go. Answers pfnRun's exit status, or 1 when there
// is no loop.
inline int RunProbe(int (*pfnRun)(sd_event* pEvent))
{
    StartUsec();
    sd_event* pEvent = nullptr;
    if (sd_event_default(&pEvent) < 0)
        return 1;
    const int nStatus = pfnRun(pEvent);
    sd_event_unref(pEvent);
    return nStatus;
}

}  // namespace probe_loop
