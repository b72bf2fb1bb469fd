/*
 * Writes a fixed message to standard error without allocating, then aborts the process.
 */
#include "platform/posix/buffer.h"

#include <unistd.h>

void CoreOutOfMemory()
{
    static const char s_szMessage[] = "pellarin: out of memory\n";
    ssize_t cb = write(STDERR_FILENO, s_szMessage, sizeof(s_szMessage) - 1);
    (void)cb;
    abort();
}
