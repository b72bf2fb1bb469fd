/*
 * Formats one message line, makes its control characters visible and sends it to standard error,
 * or to the debugger on Windows.
 */
#include "devices/common/say.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Appends cch characters at pch when they fit, keeping room for the
// terminator.
bool Append(char*& pch, const char* pchEnd, const char* pszPiece, size_t cch)
{
    // All or nothing: an escape is never cut in the middle.
    if (static_cast<size_t>(pchEnd - pch) <= cch)
        return false;
    for (size_t i = 0; i < cch; ++i)
        *pch++ = pszPiece[i];
    return true;
}

bool AppendEscaped(char*& pch, const char* pchEnd, uint8_t b)
{
    static const char s_achHex[] = "0123456789abcdef";
    switch (b) {
        case '\n':
            return Append(pch, pchEnd, "\\n", 2);
        case '\t':
            return Append(pch, pchEnd, "\\t", 2);
        case '\r':
            return Append(pch, pchEnd, "\\r", 2);
        default: {
            // Byte 0x1b becomes the four characters \x1b.
            const char achEscape[4] = {'\\', 'x', s_achHex[b >> 4], s_achHex[b & 15]};
            return Append(pch, pchEnd, achEscape, 4);
        }
    }
}

}  // namespace

const char* EscapeControls(const char* pszText, char* pszOut, size_t cbOut)
{
    if (cbOut == 0)
        return pszOut;
    char* pch = pszOut;
    const char* pchEnd = pszOut + cbOut;
    for (const uint8_t* pb = reinterpret_cast<const uint8_t*>(pszText); *pb != 0; ++pb) {
        bool bFits;
        if (*pb < 0x20 || *pb == 0x7f)
            bFits = AppendEscaped(pch, pchEnd, *pb);
        else if (*pb == 0xc2 && pb[1] >= 0x80 && pb[1] <= 0x9f) {  // U+0080..U+009F
            // These controls take two bytes in UTF-8, and both are escaped. Looking at pb[1] stays
            // within the text, since a terminator there fails the range test.
            bFits = AppendEscaped(pch, pchEnd, pb[0]) && AppendEscaped(pch, pchEnd, pb[1]);
            ++pb;
        } else
            bFits = Append(pch, pchEnd, reinterpret_cast<const char*>(pb), 1);
        // Ends the text at the first piece that does not fit; Append has kept a byte for the zero.
        if (!bFits)
            break;
    }
    *pch = 0;
    return pszOut;
}

void DeviceSay(const char* pszFormat, ...)
{
    char szLine[1024];
    va_list args;
    va_start(args, pszFormat);
    // A message over 1023 bytes is cut here.
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
    // One byte grows to at most four. EscapeControls is given one byte less than the array, so the
    // newline below has room.
    char szEscaped[4 * sizeof(szLine) + 2];
    EscapeControls(szLine, szEscaped, sizeof(szEscaped) - 1);
    size_t cch = 0;
    while (szEscaped[cch] != 0)
        ++cch;
    // Overwrites the terminator, so from here on the length cch marks the end.
    szEscaped[cch++] = '\n';
#ifdef _WIN32
    // A graphical program has no standard error: the line goes to the
    // debugger, as the power-plan device's other lines do.
    wchar_t szWide[sizeof(szEscaped)];
    // With an explicit length no terminator is added, hence the place held back for it.
    const int cchWide = MultiByteToWideChar(CP_UTF8, 0, szEscaped, static_cast<int>(cch), szWide,
                                            static_cast<int>(sizeof(szWide) / sizeof(szWide[0])) - 1);
    szWide[cchWide > 0 ? cchWide : 0] = 0;
    OutputDebugStringW(szWide);
#else
    fwrite(szEscaped, 1, cch, stderr);
    fflush(stderr);
#endif
}
