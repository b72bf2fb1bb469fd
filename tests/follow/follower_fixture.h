// pellarin-follow started for a test over a PanelRun's panel and power
// folders (tests/support/panel_run.h), killed when the test ends before it
// stopped it, so that no companion outlives its test.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/panel_run.h"

// Starts pellarin-follow over the run's panel and power folders, reading
// events from a new FIFO, with its standard error going to the log. The
// registries here switch the light sensor on, and the system bus is one that
// is not there: the plug is followed all the same. Its libddcutil is the
// recording stand-in, which finds the monitors that the file "monitors" in
// the sandbox describes (none when absent) and logs its calls to "ddc.log".
// PELLARIN_E2E_WRAPPER runs it under a tool, as it runs pellarin: under
// valgrind an error or a leak makes the exit status 99.
inline pid_t StartFollower(const PanelRun& run, const std::string& events, const std::string& log, bool makeFifo = true)
{
    if (makeFifo && mkfifo(events.c_str(), 0600) != 0)
        return -1;
    std::vector<std::string> env = run.Environment();
    env.push_back("PELLARIN_FOLLOW_EVENTS=" + events);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + std::string(run.sandbox_.Dir() / "no-bus"));
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + std::string(run.sandbox_.Dir() / "no-session-bus"));
    env.push_back(std::string("PELLARIN_DDCUTIL=") + DDCUTIL_STANDIN);
    env.push_back("DDCUTIL_STANDIN_MONITORS=@" + run.sandbox_.Dir() / "monitors");
    env.push_back("DDCUTIL_STANDIN_LOG=" + run.sandbox_.Dir() / "ddc.log");
    const std::vector<std::string> argv = WrappedCommand(PELLARIN_FOLLOW);
    std::vector<char*> cargv = ExecList(argv), cenv = ExecList(env);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(log.c_str(), "w", stderr);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// What the follower says at start when the light sensor is switched on and
// neither the system bus nor the session bus is there (as StartFollower
// sets them): the plug is followed all the same, and levels will be shown
// on the screen once the session bus is there.
inline const std::string kNoBuses =
    "pellarin-follow: the light sensor cannot be followed: the system bus: cannot connect: No such file or "
    "directory; trying again\n"
    "pellarin-follow: no session bus yet (cannot connect: No such file or directory): levels will be shown on the "
    "screen once it is there\n";

// The follower's log without its lines about the external monitors, which
// come from a thread of their own at their own time.
inline std::string WithoutMonitorLines(const std::string& log)
{
    std::istringstream in(log);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find("monitor") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// pellarin-follow started over the run (StartFollower), with its events
// FIFO and its log in the sandbox. It is killed when the test ends before it
// stopped it (a failed assertion), so that no follower outlives its test.
class Follower {
public:
    explicit Follower(const PanelRun& run, bool makeFifo = true)
        : events(run.sandbox_.Dir() / "events"),
          log(run.sandbox_.Dir() / "follow.log"),
          pid(StartFollower(run, events, log, makeFifo))
    {
    }
    ~Follower()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    std::string Log() const { return ReadFile(log); }
    // Waits up to ten seconds (times WaitFactor) for the log to hold the text.
    bool Says(const std::string& text) const { return EventuallyHolds(log, text); }
    void Send(const std::string& event) const { WriteFile(events, event); }

    // Ends it with the signal; answers as Wait does.
    int Stop(int signal = SIGTERM) const
    {
        kill(pid, signal);
        return Wait();
    }
    // Waits up to ten seconds (times WaitFactor) for it to end; answers its
    // exit status (128 + the signal's number when a signal ended it; 99 when
    // valgrind found an error or a leak), -1 when it did not end (it is then
    // killed).
    int Wait() const
    {
        int status = 0;
        bool ended = false;
        if (!Eventually([&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); })) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string events;
    const std::string log;
    const pid_t pid;
};
