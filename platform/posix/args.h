// The argument string on POSIX: the process's arguments after the program's
// name, joined with single blanks and decoded from UTF-8.
#pragma once

#include "platform/posix/buffer.h"

// Owns the argument string for as long as it lives; CoreGetCommandLine
// answers it meanwhile (and the empty text otherwise).
class PosixCommandLine {
public:
    PosixCommandLine(int argc, char** argv);
    ~PosixCommandLine();
    PosixCommandLine(const PosixCommandLine&) = delete;
    PosixCommandLine& operator=(const PosixCommandLine&) = delete;

private:
    Bytes m_text;  // UTF-16 units, zero-terminated
};
