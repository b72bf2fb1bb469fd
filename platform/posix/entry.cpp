// Process entry on POSIX: keep the arguments for the argument string and
// hand over to the framework's main routine.
#include "platform/afx.h"
#include "platform/posix/args.h"

int main(int argc, char** argv)
{
    PosixCommandLine commandLine(argc, argv);
    return AfxWinMain();
}
