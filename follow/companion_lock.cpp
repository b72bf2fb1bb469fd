/*
 * Uses a bound, listening Unix socket as a per-user lock: whoever binds the name holds it for as
 * long as the socket stays open. Take tries to bind and, when the name is in use, looks up the
 * holder to say who it is. Once it is held, Answer should run when Fd turns readable, to empty the
 * queue of askers.
 */
#include "follow/companion_lock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "devices/panel/companion_name.h"

CompanionLockState CompanionLock::Take()
{
    sockaddr_un address;
    const socklen_t cbAddress = CompanionNameAddress(&address);
    m_socket.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (m_socket.IsOpen() && bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), cbAddress) == 0 &&
        listen(m_socket.Get(), 16) == 0)
        return CompanionLockState::kHeld;
    // Saved first, because closing the socket may change errno.
    const int nError = errno;
    m_socket.Close();
    CompanionHolder holder;
    // A name in use with no holder to be found counts as failed, and is reported as EAGAIN.
    if (nError != EADDRINUSE || !FindCompanion(&holder)) {
        // Never two: a companion that cannot tell whether it is alone ends.
        fprintf(stderr, "pellarin-follow: cannot hold its name, which keeps it the only one for this user: %s\n",
                strerror(nError == EADDRINUSE ? EAGAIN : nError));
        return CompanionLockState::kFailed;
    }
    if (holder.nPid <= 0) {
        fprintf(stderr, "pellarin-follow: another pellarin-follow is running for this user; this one ends\n");
    } else if (holder.nUid == geteuid()) {
        fprintf(stderr,
                "pellarin-follow: another pellarin-follow is running for this user (process %ld); this one ends\n",
                holder.nPid);
    } else {
        fprintf(stderr, "pellarin-follow: process %ld of user %lu holds this user's companion name; this one ends\n",
                holder.nPid, static_cast<unsigned long>(holder.nUid));
    }
    return CompanionLockState::kOtherRunning;
}

void CompanionLock::Answer()
{
    if (!m_socket.IsOpen())
        return;
    // The socket is non-blocking, so accept4 fails once the queue is empty; an interrupted call is
    // repeated.
    for (;;) {
        const FileDescriptor asker(accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!asker.IsOpen() && errno != EINTR)
            return;  // none left (EAGAIN), or nothing to be done about it
    }
}
