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

#include <string>

#include "follow/light_sensor.h"
#include "follow/logind_session.h"
#include "tests/follow/probe_loop.h"

namespace {

using probe_loop::Print;

struct Probe {
    sd_event* pEvent = nullptr;
    LightSensor* pSensor = nullptr;
    LogindSession* pLogind = nullptr;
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

// Answers false after close: the commands after it are not run.
bool Run(void* pContext, const std::string& line)
{
    Probe& probe = *static_cast<Probe*>(pContext);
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
    return !probe.bClose;
}

// The clients over the loop, until standard input ends or close.
int RunClients(sd_event* pEvent)
{
    Probe probe;
    probe.pEvent = pEvent;
    // One connection for both, as the companion has.
    BusConnection systemBus(pEvent, BusKind::System);
    LightSensor sensor(systemBus, LightListener{&probe, OnClaimed, OnReading, OnLost, OnFound});
    LogindSession logind(pEvent, systemBus);
    probe.pSensor = &sensor;
    probe.pLogind = &logind;
    if (!probe_loop::RunCommands(pEvent, Run, &probe))
        return 1;
    if (probe.bClose) {
        sensor.Close(probe.nCloseMs);
        Print("closed");
    }
    return 0;
}

}  // namespace

int main()
{
    return probe_loop::RunProbe(RunClients);
}
