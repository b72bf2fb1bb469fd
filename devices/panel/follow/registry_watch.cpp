/*
 * Tells when the registry file may have changed, by an inotify watch on its folder, not on the
 * file, so that a file created later or renamed into place is noticed. Opening settles the path,
 * keeps the file's bare name and gives the descriptor to wait on; draining empties that descriptor
 * and compares the events' names with the one kept. The descriptor belongs to the object and is
 * closed with it.
 */
#include "devices/panel/follow/registry_watch.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSet(const char* psz)
{
    return psz != nullptr && *psz != 0;
}

// The registry file's path in pszPath (PATH_MAX bytes); false when none.
bool RegistryPath(char* pszPath)
{
    const char* pszExplicit = getenv("PELLARIN_REGISTRY");
    const char* pszConfig = getenv("XDG_CONFIG_HOME");
    const char* pszHome = getenv("HOME");
    int cch = -1;
    // The first variable that serves wins. A relative XDG_CONFIG_HOME is passed over in favour of
    // HOME.
    if (IsSet(pszExplicit))
        cch = snprintf(pszPath, PATH_MAX, "%s", pszExplicit);
    else if (IsSet(pszConfig) && pszConfig[0] == '/')
        cch = snprintf(pszPath, PATH_MAX, "%s/pellarin/registry.reg", pszConfig);
    else if (IsSet(pszHome))
        cch = snprintf(pszPath, PATH_MAX, "%s/.config/pellarin/registry.reg", pszHome);
    // With no variable set cch is still -1; a path that was cut short is refused too, as it would
    // name another file.
    return cch > 0 && cch < PATH_MAX;
}

}  // namespace

RegistryWatch::~RegistryWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

int RegistryWatch::Open()
{
    char szPath[PATH_MAX];
    if (!RegistryPath(szPath)) {
        fprintf(stderr,
                "pellarin-follow: the registry file has no place (PELLARIN_REGISTRY, XDG_CONFIG_HOME and "
                "HOME are unset); the light sensor setting is not followed\n");
        return -1;
    }
    // Split in place: "/a/b/registry.reg" gives "/a/b" and "registry.reg". For "/x.reg" the cut
    // leaves an empty text, so the folder is "/"; without a slash it is the current one.
    char* pchSlash = strrchr(szPath, '/');
    const char* pszFolder = ".";
    const char* pszName = szPath;
    if (pchSlash != nullptr) {
        *pchSlash = 0;
        pszFolder = pchSlash == szPath ? "/" : szPath;
        pszName = pchSlash + 1;
    }
    if (strlen(pszName) >= sizeof(m_szName))
        return -1;
    strcpy(m_szName, pszName);
    // The folder is made as the registry makes it for its first change, so
    // that a registry written later is seen too.
    // When that fails, the watch below says why.
    mkdir(pszFolder, 0700);
    // Non-blocking, as Drain reads until nothing is left and would otherwise hang on its last
    // read.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || inotify_add_watch(m_fd, pszFolder,
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                          IN_ATTRIB | IN_ONLYDIR) < 0) {
        // Printed before the close below, which could change errno.
        fprintf(stderr,
                "pellarin-follow: the registry's folder %s cannot be watched: %s; the light sensor setting "
                "is read at start only\n",
                pszFolder, strerror(errno));
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    return m_fd;
}

bool RegistryWatch::Drain()
{
    bool bChanged = false;
    // Aligned because events are read in place through a cast pointer.
    alignas(inotify_event) char ach[4096];
    for (;;) {
        const ssize_t cb = read(m_fd, ach, sizeof(ach));
        // An empty queue ends the loop, and so does a failed read: without a watch (m_fd is -1)
        // the answer is false.
        if (cb <= 0)
            break;
        for (ssize_t off = 0; off < cb;) {
            const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(ach + off);
            // An overflow means that events were lost, perhaps the file's own, so it counts as a
            // change. Events on the folder itself carry no name. A match does not end the loop:
            // events left unread would keep the descriptor ready.
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0 || (pEvent->len > 0 && strcmp(pEvent->name, m_szName) == 0))
                bChanged = true;
            // Records vary in size: len counts the name with its zero padding, so "registry.reg"
            // padded to 16 bytes makes a step of 16 + 16 = 32.
            off += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    return bChanged;
}
