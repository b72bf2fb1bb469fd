// Runs the companion's on-screen feedback (follow/notifier.h) in an sd-event
// loop for notifier_test.py: it takes one command a line on standard input
// and prints its answers on standard output, one a line, after the
// milliseconds since it started:
//   show LEVEL MAX      Notifier::Show, then "shown" once it has returned
//   ping                answers "pong" (the loop is not held up)
// What the notifier says goes to standard error.
#include <stdio.h>

#include <string>

#include "follow/notifier.h"
#include "tests/follow/probe_loop.h"

namespace {

using probe_loop::Print;

struct Probe {
    sd_event* pEvent = nullptr;
    Notifier* pNotifier = nullptr;
};

bool Run(void* pContext, const std::string& line)
{
    Probe& probe = *static_cast<Probe*>(pContext);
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
    return true;
}

// The notifier over the loop, until standard input ends.
int RunNotifier(sd_event* pEvent)
{
    Probe probe;
    probe.pEvent = pEvent;
    Notifier notifier(pEvent);
    probe.pNotifier = &notifier;
    return probe_loop::RunCommands(pEvent, Run, &probe) ? 0 : 1;
}

}  // namespace

int main()
{
    return probe_loop::RunProbe(RunNotifier);
}
