// Runs the real pellarin in a folder of its own, beside a chosen simulated
// device (or none), with its registry file and power-supply folder in a
// temporary folder, and captures what it printed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct ProgramRun {
    int exitCode;  // 128 + the signal when killed; -1 when it could not run or did not end in time
    std::string out;
    std::string err;
    long maxResidentKiB = 0;
};

// A small registry: the device's key with a battery level and the sensor on.
const std::string kSmallState =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
    "\"Brightness\"=dword:00000003\n"
    "\"LightDetectOn\"=dword:00000001\n\n";

// No run may take longer than this; one that does is killed.
const int kRunTimeLimitSeconds = 120;

enum class Power { kBattery, kMains };

// The command line that starts a program: the words of PELLARIN_E2E_WRAPPER
// first, when set (a tool to run it under, e.g. valgrind), then the program
// and its arguments.
inline std::vector<std::string> WrappedCommand(const std::string& program, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv;
    if (const char* wrapper = getenv("PELLARIN_E2E_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;)
            argv.push_back(word);
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The strings as execve takes them: their pointers, then a null pointer.
// Valid while the strings are.
inline std::vector<char*> ExecList(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& each : strings)
        pointers.push_back(const_cast<char*>(each.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

class Sandbox {
public:
    // device: path of an HTCUtil.dll to place beside the program, or "".
    explicit Sandbox(const std::string& device)
    {
        mkdir((dir_ / "bin").c_str(), 0755);
        Copy(PELLARIN_EXE, dir_ / "bin/pellarin", 0755);
        if (!device.empty())
            Copy(device, dir_ / "bin/HTCUtil.dll", 0755);
        SetPower(Power::kBattery);
    }

    std::string RegistryPath() const { return dir_ / "registry.reg"; }
    std::string TracePath() const { return dir_ / "trace.txt"; }
    std::string Registry() const { return ReadFile(RegistryPath()); }
    void SetRegistry(const std::string& text) const { WriteFile(RegistryPath(), text); }
    std::string Trace() const { return ReadFile(TracePath()); }

    void SetPower(Power power) const
    {
        const std::string supplies = dir_ / "power";
        mkdir(supplies.c_str(), 0755);
        mkdir((supplies + "/AC").c_str(), 0755);
        mkdir((supplies + "/BAT0").c_str(), 0755);
        WriteFile(supplies + "/AC/type", "Mains\n");
        WriteFile(supplies + "/AC/online", power == Power::kMains ? "1\n" : "0\n");
        WriteFile(supplies + "/BAT0/type", "Battery\n");
        WriteFile(supplies + "/BAT0/online", "1\n");
    }

    // The environment of a run; tests may change it before starting one.
    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env = {"PELLARIN_REGISTRY=" + RegistryPath(),
                                        "PELLARIN_POWER_SUPPLY=" + dir_ / "power", "HTCUTIL_TRACE=" + TracePath(),
                                        "HOME=" + dir_.Path(), "PATH=/usr/bin:/bin"};
        for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = getenv(inherited))
                env.push_back(std::string(inherited) + "=" + value);
        return env;
    }

    ProgramRun Run(const std::vector<std::string>& args) const { return Run(args, Environment()); }

    ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool asNobody = false) const
    {
        return Wait(Start(args, env, asNobody));
    }

    // Starts the program without waiting for it; answers its process id.
    pid_t Start(const std::vector<std::string>& args) const { return Start(args, Environment(), false); }

    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env, bool asNobody,
                const std::string& outputName = "") const
    {
        const std::vector<std::string> argv = WrappedCommand(dir_ / "bin/pellarin", args);
        std::vector<char*> cargv = ExecList(argv), cenv = ExecList(env);
        const std::string out = OutputPath(outputName, "stdout"), err = OutputPath(outputName, "stderr");

        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(in, 0);
            dup2(fdOut, 1);
            dup2(fdErr, 2);
            if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(126);
            execvpe(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        return pid;
    }

    ProgramRun Wait(pid_t pid, const std::string& outputName = "") const
    {
        int status = 0;
        struct rusage usage = {};
        pid_t waited = 0;
        for (int ms = 0; pid > 0 && (waited = wait4(pid, &status, WNOHANG, &usage)) == 0; ms += 5) {
            if (ms >= kRunTimeLimitSeconds * 1000) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                return ProgramRun{-1, "", "did not end in time"};
            }
            usleep(5000);
        }
        if (waited != pid)
            return ProgramRun{-1, "", "could not run"};
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                          ReadFile(OutputPath(outputName, "stdout")), ReadFile(OutputPath(outputName, "stderr")),
                          usage.ru_maxrss};
    }

    const TempDir& Dir() const { return dir_; }

private:
    static void Copy(const std::string& from, const std::string& to, mode_t mode)
    {
        WriteFile(to, ReadFile(from));
        chmod(to.c_str(), mode);
    }

    std::string OutputPath(const std::string& name, const char* stream) const
    {
        return dir_ / (name.empty() ? std::string(stream) : name + "." + stream);
    }

    TempDir dir_;
};

// A run whose registry work was refused, the program's own (the sensor
// toggle) or the device's through the program's registry: one line on
// standard error naming the reason, and exit status 1.
inline void ExpectRegistryRefusal(const ProgramRun& run, const std::string& option, const std::string& reason)
{
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << option << ": " << run.err;
    EXPECT_EQ(run.err.rfind("pellarin: registry", 0), 0u) << option << ": " << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << option << ": " << run.err;
}
