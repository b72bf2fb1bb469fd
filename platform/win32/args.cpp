// The argument string on Windows: the command line as the system hands it
// over, less the program's name and the blanks after it. No quote
// processing: the text is the program's to interpret.
#include <windows.h>

#include "platform/core.h"

const char16_t* CoreGetCommandLine()
{
    const wchar_t* p = GetCommandLineW();
    if (p == nullptr)
        return u"";
    // The name is quoted up to the next quote, or ends at the first blank.
    if (*p == L'"') {
        ++p;
        while (*p != 0 && *p != L'"')
            ++p;
        if (*p == L'"')
            ++p;
    } else {
        while (*p != 0 && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return reinterpret_cast<const char16_t*>(p);
}
