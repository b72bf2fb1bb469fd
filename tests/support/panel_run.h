// The real pellarin with the panel device beside it, over a fake backlight
// folder with one panel, in a sandbox (run_program.h); and the waits of the
// tests that watch a process work on its own time.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

inline constexpr char kPanel[] = "intel_backlight";

// The sandbox with one panel of 96000 raw steps showing the given value.
class PanelRun {
public:
    explicit PanelRun(long raw) : sandbox_(PANEL_DEVICE)
    {
        mkdir(Backlight().c_str(), 0755);
        mkdir(PanelFolder().c_str(), 0755);
        WriteFile(PanelFolder() + "/max_brightness", "96000\n");
        WriteFile(PanelFolder() + "/type", "raw\n");
        SetRaw(raw);
        mkdir(RuntimeFolder().c_str(), 0700);
    }

    std::string Backlight() const { return sandbox_.Dir() / "backlight"; }
    std::string PanelFolder() const { return Backlight() + "/" + kPanel; }
    // The runs' and the companion's XDG_RUNTIME_DIR, private to the test.
    std::string RuntimeFolder() const { return sandbox_.Dir() / "runtime"; }
    void SetRaw(long raw) const { WriteFile(PanelFolder() + "/brightness", std::to_string(raw) + "\n"); }
    long Raw() const { return std::stol(ReadFile(PanelFolder() + "/brightness")); }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env = sandbox_.Environment();
        env.push_back("PELLARIN_BACKLIGHT=" + Backlight());
        env.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder());
        return env;
    }
    ProgramRun Run(const std::vector<std::string>& args) const { return sandbox_.Run(args, Environment()); }

    Sandbox sandbox_;
};

inline std::string State(long battery, long power)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n";
    char line[64];
    if (battery >= 0) {
        snprintf(line, sizeof(line), "\"Brightness\"=dword:%08lx\n", battery);
        text += line;
    }
    if (power >= 0) {
        snprintf(line, sizeof(line), "\"ACBrightness\"=dword:%08lx\n", power);
        text += line;
    }
    return text + "\"LightDetectOn\"=dword:00000001\n\n";
}

// True when the registry text holds the DWORD.
inline bool Holds(const std::string& registry, const char* name, long level)
{
    char line[64];
    snprintf(line, sizeof(line), "\"%s\"=dword:%08lx\n", name, level);
    return registry.find(line) != std::string::npos;
}

// How many times longer the waits below are when PELLARIN_E2E_WRAPPER runs
// the programs under a tool: under valgrind the follower takes seconds to
// start, and a wait that gives up early would read as its fault.
inline int WaitFactor()
{
    const char* pszWrapper = getenv("PELLARIN_E2E_WRAPPER");
    return pszWrapper != nullptr && pszWrapper[0] != 0 ? 6 : 1;
}

// Waits up to ten seconds (times WaitFactor) for the condition.
template <class Condition>
bool Eventually(Condition condition)
{
    for (int i = 0; i < 1000 * WaitFactor() && !condition(); ++i)
        usleep(10 * 1000);
    return condition();
}

// Waits up to ten seconds (times WaitFactor) for the file to hold the text.
inline bool EventuallyHolds(const std::string& path, const std::string& text)
{
    return Eventually([&] { return ReadFile(path).find(text) != std::string::npos; });
}
