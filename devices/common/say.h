// One line of diagnostics from a device or the companion: on standard error,
// or on Windows, where the program has none, in the debugger's output.
//
// Text from outside (a registry value, a folder name, a path from the
// environment, a bus error) may hold control characters: a line end would
// split the diagnostic, an escape sequence would drive the terminal. They
// are shown escaped, so that every diagnostic stays one line.
#pragma once

#include <stddef.h>

// Copies the text into pszOut (zero-terminated within cbOut bytes, cut short
// when it does not fit) with every control character escaped: a line end as
// \n, a tab as \t, a carriage return as \r, any other as \xNN (C0 controls,
// DEL, and the C1 controls in their UTF-8 form). Answers pszOut.
const char* EscapeControls(const char* pszText, char* pszOut, size_t cbOut);

// Formats the line (printf rules, no line end), escapes it and writes it
// with one line end.
void DeviceSay(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
