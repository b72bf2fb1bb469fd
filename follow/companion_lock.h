// The companion's hold on its name (devices/panel/companion_name.h): one
// pellarin-follow per user, whatever state the runtime folder is in, and
// the same answer for pellarin --status and the panel device.
#pragma once

#include "platform/posix/file.h"

enum class CompanionLockState {
    kHeld,
    kOtherRunning,  // another companion holds the name: said in one line
    kFailed,        // the name could not be held: said in one line
};

class CompanionLock {
public:
    CompanionLock() = default;
    CompanionLock(const CompanionLock&) = delete;
    CompanionLock& operator=(const CompanionLock&) = delete;

    // Takes the name, or says who holds it. Never waits.
    CompanionLockState Take();
    // The listening socket, readable when someone asks who holds the name;
    // -1 when not held.
    int Fd() const { return m_socket.Get(); }
    // Lets every asker in and closes its connection at once; never blocks.
    void Answer();

private:
    FileDescriptor m_socket;
};
