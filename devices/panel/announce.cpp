#include "devices/panel/announce.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/posix/file.h"

namespace {

const char s_szPrefix[] = "pellarin 1 ";
const char s_szExternal[] = "external";
const char s_szBattery[] = "battery";

// The runtime folder joined with the name; false when it is not absolute or
// the result does not fit in cbPath or a socket address.
bool RuntimePath(const char* pszName, char* pszPath, size_t cbPath)
{
    const char* pszRuntime = getenv("XDG_RUNTIME_DIR");
    if (pszRuntime == nullptr || pszRuntime[0] != '/')
        return false;
    const int cch = snprintf(pszPath, cbPath, "%s/%s", pszRuntime, pszName);
    return cch > 0 && static_cast<size_t>(cch) < cbPath && static_cast<size_t>(cch) < sizeof(sockaddr_un::sun_path);
}

}  // namespace

bool AnnouncePath(char* pszPath, size_t cbPath)
{
    return RuntimePath("pellarin/follow.socket", pszPath, cbPath);
}

bool AnnounceFolder(char* pszPath, size_t cbPath)
{
    return RuntimePath("pellarin", pszPath, cbPath);
}

size_t FormatAnnouncement(bool bExternalPower, int32_t nLevel, char* pszText, size_t cbText)
{
    const int cch = snprintf(pszText, cbText, "%s%s %d\n", s_szPrefix, bExternalPower ? s_szExternal : s_szBattery,
                             static_cast<int>(nLevel));
    if (cch <= 0 || static_cast<size_t>(cch) >= cbText) {
        if (cbText != 0)
            pszText[0] = 0;
        return 0;
    }
    return static_cast<size_t>(cch);
}

bool ParseAnnouncement(const char* pchText, size_t cchText, bool* pbExternalPower, int32_t* pnLevel)
{
    const char* pch = pchText;
    const char* const pchEnd = pchText + cchText;
    auto skip = [&](const char* pszWord) {
        const size_t cch = strlen(pszWord);
        if (static_cast<size_t>(pchEnd - pch) < cch || memcmp(pch, pszWord, cch) != 0)
            return false;
        pch += cch;
        return true;
    };
    if (cchText > ANNOUNCEMENT_MAX_CHARS || !skip(s_szPrefix))
        return false;
    bool bExternalPower = false;
    if (skip(s_szExternal))
        bExternalPower = true;
    else if (!skip(s_szBattery))
        return false;
    if (!skip(" "))
        return false;
    const bool bNegative = skip("-");
    int64_t nLevel = 0;
    int cDigits = 0;
    for (; pch < pchEnd && *pch >= '0' && *pch <= '9' && cDigits <= 10; ++pch, ++cDigits)
        nLevel = nLevel * 10 + (*pch - '0');
    if (bNegative)
        nLevel = -nLevel;
    if (cDigits == 0 || cDigits > 10 || nLevel > INT32_MAX || nLevel < INT32_MIN || pchEnd - pch != 1 || *pch != '\n')
        return false;
    *pbExternalPower = bExternalPower;
    *pnLevel = static_cast<int32_t>(nLevel);
    return true;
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
