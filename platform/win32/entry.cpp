// Process entry on Windows: a graphical program with a Unicode entry point
// that hands over to the framework's main routine; and its end when memory
// runs out (here, as the entry object is always linked whole).
#include <stdlib.h>
#include <windows.h>

#include "platform/afx.h"
#include "platform/core.h"

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, PWSTR /*pszCmdLine*/, int /*nCmdShow*/)
{
    return AfxWinMain();
}

// A graphical program has no standard error: the line goes to the debugger.
void CoreOutOfMemory()
{
    OutputDebugStringW(L"pellarin: out of memory\n");
    abort();
}
