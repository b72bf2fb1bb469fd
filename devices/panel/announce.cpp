#include "devices/panel/announce.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/announcement.h"
#include "common/runtime.h"
#include "platform/posix/file.h"

namespace {

// A path from the runtime folder that also fits in a socket's address.
bool SocketPath(const char* pszName, char* pszPath, size_t cbPath)
{
    return RuntimePath(pszName, pszPath, cbPath) && strlen(pszPath) < sizeof(sockaddr_un::sun_path);
}

}  // namespace

bool AnnouncePath(char* pszPath, size_t cbPath)
{
    return SocketPath(RUNTIME_SOCKET_NAME, pszPath, cbPath);
}

bool AnnounceFolder(char* pszPath, size_t cbPath)
{
    return SocketPath(nullptr, pszPath, cbPath);
}

void AnnounceLevel(bool bExternalPower, int32_t nLevel)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    char szFolder[sizeof(address.sun_path)];
    if (!AnnouncePath(address.sun_path, sizeof(address.sun_path)) || !AnnounceFolder(szFolder, sizeof(szFolder)))
        return;
    // Only to a companion in a folder of this user's: never a word to a socket
    // that someone else has put in its place.
    struct stat st;
    if (lstat(szFolder, &st) != 0 || !S_ISDIR(st.st_mode) || (geteuid() != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & 022) != 0)
        return;
    char szText[ANNOUNCEMENT_MAX_CHARS + 1];
    const size_t cchText = FormatAnnouncement(bExternalPower, nLevel, szText, sizeof(szText));
    const FileDescriptor sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (cchText == 0 || !sock.IsOpen())
        return;
    // A companion that is not there, or whose queue is full, misses this run:
    // the run never waits for it.
    sendto(sock.Get(), szText, cchText, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof(address));
}
