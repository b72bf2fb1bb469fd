// Process entry on Windows: a graphical program with a Unicode entry point
// that hands over to the framework's main routine.
#include <windows.h>

#include "platform/afx.h"

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, PWSTR /*pszCmdLine*/, int /*nCmdShow*/)
{
    return AfxWinMain();
}
