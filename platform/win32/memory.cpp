// Running out of memory on Windows: a graphical program has no standard
// error, so the line goes to the debugger's output.
#include <stdlib.h>
#include <windows.h>

#include "platform/core.h"

void CoreOutOfMemory()
{
    OutputDebugStringW(L"pellarin: out of memory\n");
    abort();
}
