/*
 * Builds the abstract socket address that stands for one user's companion in one runtime folder,
 * and asks the kernel who listens there. The address is built the same way whether the folder is
 * the user's own or given by the caller, so both sides arrive at the same bytes. A lookup connects
 * to it without waiting, and its result is then reduced to a single process number.
 */
#include "devices/panel/companion_name.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/runtime.h"
#include "platform/posix/file.h"

namespace {

// FNV-1a: a runtime folder's text too long for the name.
uint64_t Hash(const char* psz)
{
    uint64_t nHash = 14695981039346656037ULL;
    // Each byte is taken as unsigned: a sign-extended char above 0x7f would flip the upper bits
    // too and give another hash. The product wraps modulo 2^64.
    for (; *psz != 0; ++psz)
        nHash = (nHash ^ static_cast<unsigned char>(*psz)) * 1099511628211ULL;
    return nHash;
}

}  // namespace

socklen_t CompanionNameAddress(sockaddr_un* pAddress)
{
    return CompanionNameAddressFor(UserRuntimeFolder(), pAddress);
}

socklen_t CompanionNameAddressFor(const char* pszRuntime, sockaddr_un* pAddress)
{
    memset(pAddress, 0, sizeof(*pAddress));
    pAddress->sun_family = AF_UNIX;
    if (pszRuntime == nullptr)
        pszRuntime = "";
    char* const pchName = pAddress->sun_path + 1;  // the first byte stays 0: abstract
    const size_t cbName = sizeof(pAddress->sun_path) - 1;
    struct stat st;
    int cch = 0;
    if (pszRuntime[0] != 0 && stat(pszRuntime, &st) == 0 && S_ISDIR(st.st_mode)) {
        // For user 1000 and a folder with device 45 and inode 1 the name is
        // "pellarin-follow/1000/d45i1", 26 bytes; the length answered is 2 + 1 + 26 = 29.
        cch = snprintf(pchName, cbName, "pellarin-follow/%lu/d%llui%llu", static_cast<unsigned long>(geteuid()),
                       static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    } else {
        cch = snprintf(pchName, cbName, "pellarin-follow/%lu/%s", static_cast<unsigned long>(geteuid()), pszRuntime);
        // snprintf answers the length it needed, so a cut name shows as cbName (107) or more. For
        // user 1000 the prefix takes 21, so a text of 86 characters or more is hashed; a cut one
        // could be equal for two folders.
        if (cch < 0 || static_cast<size_t>(cch) >= cbName)
            cch = snprintf(pchName, cbName, "pellarin-follow/%lu/#%016llx", static_cast<unsigned long>(geteuid()),
                           static_cast<unsigned long long>(Hash(pszRuntime)));
    }
    // The name is exactly its bytes, without a terminating zero.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(cch));
}

bool FindCompanion(CompanionHolder* pHolder)
{
    sockaddr_un address;
    const socklen_t cbAddress = CompanionNameAddress(&address);
    // Never waits: a holder whose queue of connections is full answers
    // EAGAIN, which says that it holds the name all the same.
    const FileDescriptor sock(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.IsOpen())
        return false;
    if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&address), cbAddress) != 0) {
        if (errno != EAGAIN)
            return false;
        *pHolder = CompanionHolder();
        return true;
    }
    ucred credentials = {};
    socklen_t cbCredentials = sizeof(credentials);
    CompanionHolder holder;
    // The connection alone proves that the name is held: when the credentials cannot be had, nPid
    // stays 0 and the answer is still true.
    if (getsockopt(sock.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &cbCredentials) == 0) {
        holder.nPid = credentials.pid;
        holder.nUid = credentials.uid;
    }
    *pHolder = holder;
    return true;
}

long CompanionProcess()
{
    CompanionHolder holder;
    if (!FindCompanion(&holder))
        return 0;
    // A holder without a known process becomes -1, not 0, so that a test against 0 still counts it
    // as running.
    return holder.nPid > 0 ? holder.nPid : -1;
}
