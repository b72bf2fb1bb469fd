// Runs the companion's bus clients (follow/light_sensor.h,
// follow/logind_session.h) in an sd-event loop for bus_clients_test.py: it
// takes one command a line on standard input and prints each event on
// standard output, one a line, after the milliseconds since it started:
//   want 1 | want 0     LightSensor::Want
//   logind PANEL RAW    LogindSession::SetBrightness
//   ping                answers "pong" (the loop is not held up)
//   close MS            LightSensor::Close(MS), prints "closed", ends
// Events: claimed, reading LEVEL lux|vendor, lost, logind ok,
// logind failed: WHY. What the clients say goes to standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <systemd/sd-event.h>

#include "follow/light_sensor.h"
#include "follow/logind_session.h"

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
    LightSensor* pSensor = nullptr;
    LogindSession* pLogind = nullptr;
    std::string input;
    uint32_t nCloseMs = 0;
    bool bClose = false;
};

void OnClaimed(void*)
{
    Print("claimed");
}

void OnReading(void*, double dLevel, bool bVendorUnit)
{
    char szLine[64];
    snprintf(szLine, sizeof(szLine), "reading %g %s", dLevel, bVendorUnit ? "vendor" : "lux");
    Print(szLine);
}

void OnLost(void*)
{
    Print("lost");
}

void OnFound(void*)
{
    Print("found");
}

void OnLogindDone(void*, bool bDone, const char* pszWhy)
{
    Print(bDone ? std::string("logind ok") : std::string("logind failed: ") + pszWhy);
}

void Run(Probe& probe, const std::string& line)
{
    char szPanel[256] = {};
    unsigned nValue = 0;
    if (line == "ping") {
        Print("pong");
    } else if (sscanf(line.c_str(), "want %u", &nValue) == 1) {
        probe.pSensor->Want(nValue != 0);
    } else if (sscanf(line.c_str(), "logind %255s %u", szPanel, &nValue) == 2) {
        probe.pLogind->SetBrightness(szPanel, nValue, OnLogindDone, &probe);
    } else if (sscanf(line.c_str(), "close %u", &nValue) == 1) {
        probe.bClose = true;
        probe.nCloseMs = nValue;
        sd_event_exit(probe.pEvent, 0);
    } else {
        Print("unknown command: " + line);
    }
}

int OnInput(sd_event_source* pSource, int fd, uint32_t, void* pContext)
{
    Probe& probe = *static_cast<Probe*>(pContext);
    char achBuffer[512];
    const ssize_t cb = read(fd, achBuffer, sizeof(achBuffer));
    if (cb <= 0) {
        sd_event_source_set_enabled(pSource, SD_EVENT_OFF);
        return sd_event_exit(probe.pEvent, 0);
    }
    probe.input.append(achBuffer, static_cast<size_t>(cb));
    size_t nEnd;
    while (!probe.bClose && (nEnd = probe.input.find('\n')) != std::string::npos) {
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
        LightSensor sensor(probe.pEvent, LightListener{&probe, OnClaimed, OnReading, OnLost, OnFound});
        LogindSession logind(probe.pEvent);
        probe.pSensor = &sensor;
        probe.pLogind = &logind;
        sd_event_source* pInput = nullptr;
        if (sd_event_add_io(probe.pEvent, &pInput, STDIN_FILENO, EPOLLIN, OnInput, &probe) < 0)
            return 1;
        Print("ready");
        sd_event_loop(probe.pEvent);
        sd_event_source_unref(pInput);
        if (probe.bClose) {
            sensor.Close(probe.nCloseMs);
            Print("closed");
        }
    }
    sd_event_unref(probe.pEvent);
    return 0;
}
