#include "follow/registry_watch.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_change.h"
#include "platform/posix/registry/store.h"

RegistryWatch::~RegistryWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

int RegistryWatch::Open()
{
    // The registry's own rule for its place, links followed: a change is
    // renamed in beside the file a link leads to.
    Bytes path;
    if (RegistryFilePath(path) != CORE_ERROR_SUCCESS) {
        fprintf(stderr, "pellarin-follow: the light sensor setting is not followed\n");
        return -1;
    }
    // The folder is made as the registry makes it for its first change, so
    // that a registry written later is seen too. When that fails, the watch
    // below says why.
    MakeFolders(path.Chars());
    const char* pchSlash = strrchr(path.Chars(), '/');
    const char* pszName = pchSlash != nullptr ? pchSlash + 1 : path.Chars();
    Bytes folder;
    FolderOf(path.Chars(), folder);
    const char* pszFolder = folder.Chars();
    if (strlen(pszName) >= sizeof(m_szName))
        return -1;
    strcpy(m_szName, pszName);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || inotify_add_watch(m_fd, pszFolder,
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                          IN_ATTRIB | IN_ONLYDIR) < 0) {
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
    alignas(inotify_event) char ach[4096];
    for (;;) {
        const ssize_t cb = read(m_fd, ach, sizeof(ach));
        if (cb <= 0)
            break;
        for (ssize_t off = 0; off < cb;) {
            const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(ach + off);
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0 || (pEvent->len > 0 && strcmp(pEvent->name, m_szName) == 0))
                bChanged = true;
            off += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    return bChanged;
}
