// The power-plan device's diagnostics: one line for a debugger
// (OutputDebugStringW; DebugView shows it), since the program is a GUI
// program with no console and a library shows no boxes. Each kind of
// trouble is said at most once per run (the companion: once per event).
#pragma once

#include <stdio.h>
#include <windows.h>

// "pellarin: <topic>: <what> (error <n>)".
inline void SayLine(const wchar_t* pszTopic, const wchar_t* pszWhat, DWORD dwError)
{
    wchar_t szLine[200];
    _snwprintf(szLine, sizeof(szLine) / sizeof(szLine[0]) - 1, L"pellarin: %ls: %ls (error %lu)\n", pszTopic, pszWhat,
               static_cast<unsigned long>(dwError));
    szLine[sizeof(szLine) / sizeof(szLine[0]) - 1] = 0;
    OutputDebugStringW(szLine);
}

// The same line, unless *pbSaid says it was said.
inline void SayOnce(bool* pbSaid, const wchar_t* pszTopic, const wchar_t* pszWhat, DWORD dwError)
{
    if (*pbSaid)
        return;
    *pbSaid = true;
    SayLine(pszTopic, pszWhat, dwError);
}
