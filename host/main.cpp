// Process entry on POSIX: the host's own options first (options.h);
// otherwise keep the arguments for the argument string and hand over to the
// framework's main routine.
#include "host/options.h"
#include "platform/afx.h"
#include "platform/posix/args.h"

int main(int argc, char** argv)
{
    int nExitCode = 0;
    int nSkipped = 0;
    if (RunHostOptions(argc, argv, &nExitCode, &nSkipped))
        return nExitCode;
    PosixCommandLine commandLine(argc - nSkipped, argv + nSkipped);
    return AfxWinMain();
}
