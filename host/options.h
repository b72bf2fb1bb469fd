// The host's command line: when the first argument begins with "--", the run
// is an option of the host build, in GNU style, handled here before the
// framework runs; anything else is the program's argument string, as ever.
//
// One option per run. An option's value follows as "--set=NAME=VALUE" or as
// the next argument ("--set NAME=VALUE"); an option without a value may take
// one modifier word after it ("--status --json"), valid nowhere else; "--"
// alone ends the host's options,
// and the arguments after it are the argument string, even one that begins
// with "--".
#pragma once

// Exit statuses of the host's options: done, failed (said on standard error),
// and not understood (said, with the usage, on standard error).
const int HOST_EXIT_OK = 0;
const int HOST_EXIT_FAILED = 1;
const int HOST_EXIT_USAGE = 2;

// Answers true when the host took the run, with its exit status in
// *pnExitCode. Otherwise the argument string is made of the arguments after
// the first *pnSkipped ones (past the program's name: 0, or 1 after "--").
bool RunHostOptions(int argc, char** argv, int* pnExitCode, int* pnSkipped);

// One line on standard error, "pellarin: " and the formatted text.
void HostSay(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
