// The host build's options: one table, which both the parser and the usage
// text are made from, after the program's own argument string.
#include "host/options.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host/levels.h"
#include "host/settings.h"
#include "host/status.h"
#include "platform/posix/file.h"

namespace {

int ShowHelp(const char* pszValue);
int ShowVersion(const char* pszValue);
int StepUp(const char*)
{
    return StepLevel(1);
}
int StepDown(const char*)
{
    return StepLevel(-1);
}
// The value is the words that may follow, when they did.
int Status(const char* pszModifier)
{
    if (pszModifier == nullptr)
        return ShowStatus(false);
    return strcmp(pszModifier, "--json") == 0 ? ShowStatus(true) : WatchStatus();
}

int Forget(const char* pszWhich)
{
    return ForgetLearned(pszWhich);
}

struct HostOption {
    const char* pszName;
    const char* pszValueName;  // null: the option takes no value
    const char* pszHelp;
    int (*pfnRun)(const char* pszValue);
    // Words that may follow an option without a value, one space between
    // them, given to pfnRun as its value when they all do (null: none may).
    const char* pszModifier = nullptr;
};

const HostOption s_options[] = {
    {"--help", nullptr, "show this text", ShowHelp},
    {"--version", nullptr, "show the version", ShowVersion},
    {"--up", nullptr, "one level up for the power source in use, up to the maximum", StepUp},
    {"--down", nullptr, "one level down for the power source in use, down to the minimum", StepDown},
    {"--set", "NAME=VALUE", "store a setting (below)", SetSetting},
    {"--unset", "NAME", "remove a setting", UnsetSetting},
    {"--status", nullptr, "show the panel, the levels, the light and the companion; changes nothing", Status},
    {"--status", nullptr, "the same as one JSON object", Status, "--json"},
    {"--status", nullptr, "the JSON line again each time it changes, until the output is closed", Status,
     "--json --watch"},
    {"--forget", nullptr, "forget the levels the companion learned for the light, on both power sources", Forget},
    {"--forget", nullptr, "the same, on external power only", Forget, "external"},
    {"--forget", nullptr, "the same, on battery only", Forget, "battery"},
};

// The program's own argument string (app/dispatch.cpp), for the usage only:
// the program reads it itself.
struct ArgumentHelp {
    const char* pszArgument;
    const char* pszHelp;
};

const ArgumentHelp s_arguments[] = {
    {"-s", "flip the light sensor setting (LightDetectOn)"},
    {"-a", "show the version, the author and the maker's web address"},
    {"-t<N>", "set level N, when 1 <= N <= the maximum"},
    {"-min", "set level 1"},
    {"-mid", "set the maximum halved"},
    {"-max", "set the maximum"},
    {"-n<N>", "one cycle step, with N as the low step when 2 < N < maximum / 2"},
    {"(other)", "one cycle step: 1, low step (2), maximum / 2, maximum; also when empty"},
};

void AppendRow(Bytes& usage, const char* pszLeft, const char* pszRight)
{
    char sz[512];
    // A left side too long for its column puts the help on a line of its own.
    const int cch = strlen(pszLeft) < 20 ? snprintf(sz, sizeof(sz), "  %-20s%s\n", pszLeft, pszRight)
                                         : snprintf(sz, sizeof(sz), "  %s\n  %-20s%s\n", pszLeft, "", pszRight);
    usage.Append(sz, static_cast<size_t>(cch) < sizeof(sz) ? static_cast<size_t>(cch) : sizeof(sz) - 1);
}

void MakeUsage(Bytes& usage)
{
    usage.Append(
        "Usage: pellarin [ARGUMENT]\n"
        "       pellarin OPTION\n"
        "\n"
        "Sets the display backlight of the power source in use.\n"
        "ARGUMENT is trimmed and lower-cased; all but -s and -a match by prefix:\n");
    for (const ArgumentHelp& argument : s_arguments)
        AppendRow(usage, argument.pszArgument, argument.pszHelp);
    usage.Append("\nOPTION, of the host build only (one per run):\n");
    for (const HostOption& option : s_options) {
        char szLeft[64];
        const char* pszAfter = option.pszValueName != nullptr ? option.pszValueName : option.pszModifier;
        snprintf(szLeft, sizeof(szLeft), "%s%s%s", option.pszName, pszAfter != nullptr ? " " : "",
                 pszAfter != nullptr ? pszAfter : "");
        AppendRow(usage, szLeft, option.pszHelp);
    }
    AppendRow(usage, "--", "the arguments after it are the ARGUMENT");
    usage.Append("\n");
    AppendSettingsUsage(usage);
}

int WriteUsage(int fd)
{
    Bytes usage;
    MakeUsage(usage);
    return WriteAll(fd, usage.Data(), usage.Size());
}

int ShowHelp(const char*)
{
    const int nErrno = WriteUsage(STDOUT_FILENO);
    if (nErrno == 0)
        return HOST_EXIT_OK;
    HostSay("cannot write the usage: %s", strerror(nErrno));
    return HOST_EXIT_FAILED;
}

int ShowVersion(const char*)
{
    static const char s_szVersion[] = "pellarin " PELLARIN_VERSION "\n";
    const int nErrno = WriteAll(STDOUT_FILENO, s_szVersion, sizeof(s_szVersion) - 1);
    if (nErrno == 0)
        return HOST_EXIT_OK;
    HostSay("cannot write the version: %s", strerror(nErrno));
    return HOST_EXIT_FAILED;
}

// One line on standard error (HostSay).
__attribute__((format(printf, 1, 0))) void SayV(const char* pszFormat, va_list args)
{
    va_list argsAgain;
    va_copy(argsAgain, args);
    const int cch = vsnprintf(nullptr, 0, pszFormat, args);
    Bytes text;
    if (cch > 0) {
        vsnprintf(reinterpret_cast<char*>(text.Grow(static_cast<size_t>(cch) + 1)), static_cast<size_t>(cch) + 1,
                  pszFormat, argsAgain);
        text.Truncate(static_cast<size_t>(cch));
    }
    va_end(argsAgain);
    // Arguments are the user's: control characters are shown escaped, so
    // that the message stays one line.
    Bytes line;
    line.Append("pellarin: ");
    char sz[8];
    for (size_t i = 0; i < text.Size(); ++i) {
        const unsigned char ch = text.Data()[i];
        if (ch < 0x20 || ch == 0x7F)
            line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), "\\x%02x", ch)));
        else
            line.Append(static_cast<char>(ch));
    }
    line.Append('\n');
    WriteAll(STDERR_FILENO, line.Data(), line.Size());
}

// A command line that is not understood: what is wrong, then where the
// usage is, as GNU tools say it.
__attribute__((format(printf, 1, 2))) int Misused(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    SayV(pszFormat, args);
    va_end(args);
    static const char s_szTry[] = "Try 'pellarin --help'.\n";
    WriteAll(STDERR_FILENO, s_szTry, sizeof(s_szTry) - 1);
    return HOST_EXIT_USAGE;
}

// How many words of the modifier follow in argv from nFirst on, all of them
// in order: its word count when they do, else 0.
int FollowingModifier(const char* pszModifier, int argc, char** argv, int nFirst)
{
    int nWords = 0;
    for (const char* pszWord = pszModifier; *pszWord != 0; ++nWords) {
        const char* pszSpace = strchr(pszWord, ' ');
        const size_t cch = pszSpace != nullptr ? static_cast<size_t>(pszSpace - pszWord) : strlen(pszWord);
        const int nArg = nFirst + nWords;
        if (nArg >= argc || strlen(argv[nArg]) != cch || strncmp(argv[nArg], pszWord, cch) != 0)
            return 0;
        pszWord += cch + (pszSpace != nullptr ? 1 : 0);
    }
    return nWords;
}

// Whether the word is word nIndex (0 first) of a modifier of an option
// named pszName (null: of any option); the option's row and the words
// before it go to *ppOption and pcchBefore.
bool IsModifierWord(const char* pszWord, const char* pszName, const HostOption** ppOption, int* pnIndex,
                    size_t* pcchBefore)
{
    for (const HostOption& option : s_options) {
        if (option.pszModifier == nullptr || (pszName != nullptr && strcmp(option.pszName, pszName) != 0))
            continue;
        int nIndex = 0;
        for (const char* pszAt = option.pszModifier; *pszAt != 0; ++nIndex) {
            const char* pszSpace = strchr(pszAt, ' ');
            const size_t cch = pszSpace != nullptr ? static_cast<size_t>(pszSpace - pszAt) : strlen(pszAt);
            if (strlen(pszWord) == cch && strncmp(pszWord, pszAt, cch) == 0) {
                *ppOption = &option;
                *pnIndex = nIndex;
                *pcchBefore = static_cast<size_t>(pszAt - option.pszModifier);
                return true;
            }
            pszAt += cch + (pszSpace != nullptr ? 1 : 0);
        }
    }
    return false;
}

// A modifier's word where it is not valid: after what it is.
int MisplacedModifier(const char* pszWord, const HostOption& option, size_t cchBefore)
{
    // The words before it, without the space that ends them.
    const int cchShown = cchBefore > 0 ? static_cast<int>(cchBefore - 1) : 0;
    return Misused("'%s' is only valid after %s%s%.*s", pszWord, option.pszName, cchBefore > 0 ? " " : "", cchShown,
                   option.pszModifier);
}

}  // namespace

void HostSay(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    SayV(pszFormat, args);
    va_end(args);
}

bool RunHostOptions(int argc, char** argv, int* pnExitCode, int* pnSkipped)
{
    *pnSkipped = 0;
    if (argc < 2 || strncmp(argv[1], "--", 2) != 0)
        return false;
    if (argv[1][2] == 0) {
        *pnSkipped = 1;
        return false;
    }

    const char* pszWord = argv[1];
    const char* pszEquals = strchr(pszWord, '=');
    const size_t cchName = pszEquals != nullptr ? static_cast<size_t>(pszEquals - pszWord) : strlen(pszWord);
    // An option's row: the one whose modifier follows it whole (the longest),
    // else its plain one.
    const HostOption* pOption = nullptr;
    const char* pszValue = nullptr;
    int nNext = 2;
    for (const HostOption& option : s_options) {
        if (strlen(option.pszName) != cchName || strncmp(option.pszName, pszWord, cchName) != 0)
            continue;
        const int nWords = option.pszModifier != nullptr && pszEquals == nullptr
                               ? FollowingModifier(option.pszModifier, argc, argv, 2)
                               : 0;
        if (option.pszModifier == nullptr && pOption == nullptr) {
            pOption = &option;
        } else if (nWords > 0 && 2 + nWords > nNext) {
            pOption = &option;
            pszValue = option.pszModifier;
            nNext = 2 + nWords;
        }
    }
    const HostOption* pModified = nullptr;
    int nIndex = 0;
    size_t cchBefore = 0;
    if (pOption == nullptr) {
        Bytes name;
        name.Append(pszWord, cchName);
        if (IsModifierWord(name.Terminate(), nullptr, &pModified, &nIndex, &cchBefore))
            *pnExitCode = MisplacedModifier(name.Chars(), *pModified, cchBefore);
        else
            *pnExitCode = Misused("unknown option '%s'", name.Chars());
        return true;
    }

    if (pszValue == nullptr && pOption->pszValueName == nullptr) {
        if (pszEquals != nullptr) {
            *pnExitCode = Misused("option '%s' takes no value", pOption->pszName);
            return true;
        }
    } else if (pszValue == nullptr && pszEquals != nullptr) {
        pszValue = pszEquals + 1;
    } else if (pszValue == nullptr && argc > 2) {
        pszValue = argv[2];
        nNext = 3;
    } else if (pszValue == nullptr) {
        *pnExitCode = Misused("option '%s' needs %s", pOption->pszName, pOption->pszValueName);
        return true;
    }
    if (nNext < argc) {
        // A modifier's word given without the words it must follow.
        if (pOption->pszValueName == nullptr &&
            IsModifierWord(argv[nNext], pOption->pszName, &pModified, &nIndex, &cchBefore) && nNext - 2 < nIndex) {
            *pnExitCode = MisplacedModifier(argv[nNext], *pModified, cchBefore);
            return true;
        }
        *pnExitCode = Misused("unexpected argument '%s' (one option per run)", argv[nNext]);
        return true;
    }
    *pnExitCode = pOption->pfnRun(pszValue);
    return true;
}
