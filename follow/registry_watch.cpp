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

namespace {

// The registry's folder: the file's own events, and the folder going.
const uint32_t s_dwFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder above it while it is missing: a folder appearing, or this one going.
const uint32_t s_dwAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Cuts the path back to its folder; false when there is none above it.
bool CutToParent(Bytes& path)
{
    const char* const psz = path.Chars();
    const char* pchSlash = strrchr(psz, '/');
    if (pchSlash == nullptr || (pchSlash == psz && psz[1] == 0))
        return false;
    path.Truncate(pchSlash == psz ? 1 : static_cast<size_t>(pchSlash - psz));
    path.Terminate();
    return true;
}

}  // namespace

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
    // that a registry written later is seen too. When that fails, the folder
    // above it is watched for it.
    MakeFolders(path.Chars());
    const char* pchSlash = strrchr(path.Chars(), '/');
    const char* pszName = pchSlash != nullptr ? pchSlash + 1 : path.Chars();
    if (strlen(pszName) >= sizeof(m_szName))
        return -1;
    strcpy(m_szName, pszName);
    FolderOf(path.Chars(), m_folder);
    m_folder.Terminate();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        Rewatch();
    if (m_fd < 0 || (m_wdFolder < 0 && m_wdAncestor < 0)) {
        fprintf(stderr,
                "pellarin-follow: the registry's folder %s cannot be watched: %s; the light sensor setting "
                "is read at start only\n",
                m_folder.Chars(), strerror(errno));
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    return m_fd;
}

void RegistryWatch::ForgetAncestor()
{
    if (m_wdAncestor >= 0 && m_wdAncestor != m_wdFolder)
        inotify_rm_watch(m_fd, m_wdAncestor);
    m_wdAncestor = -1;
}

bool RegistryWatch::Rewatch()
{
    // Each pass goes one folder deeper when the one below the watched
    // ancestor appeared before the watch was in place; the depth of a path
    // bounds the passes.
    for (int nPass = 0; nPass < PATH_MAX / 2; ++nPass) {
        if (m_wdFolder < 0) {
            const int wd = inotify_add_watch(m_fd, m_folder.Chars(), s_dwFolderMask);
            if (wd >= 0) {
                m_wdFolder = wd;
                ForgetAncestor();
                return true;
            }
        }
        if (m_wdFolder >= 0)
            return false;
        // The nearest folder above that can be watched.
        Bytes ancestor;
        ancestor.Append(m_folder);
        ancestor.Terminate();
        int wd = -1;
        size_t cbBelow = 0;  // how long the path is down to the folder below the ancestor
        while (wd < 0) {
            cbBelow = ancestor.Size();
            if (!CutToParent(ancestor))
                return false;
            wd = inotify_add_watch(m_fd, ancestor.Chars(), s_dwAncestorMask);
        }
        if (wd != m_wdAncestor)
            ForgetAncestor();
        m_wdAncestor = wd;
        // The folder below may have appeared before the watch was in place:
        // then go on down.
        Bytes below;
        below.Append(m_folder.Chars(), cbBelow);
        struct stat st;
        if (stat(below.Terminate(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return false;
}

bool RegistryWatch::Drain()
{
    bool bChanged = false;
    bool bRewatch = false;
    alignas(inotify_event) char ach[4096];
    for (;;) {
        const ssize_t cb = read(m_fd, ach, sizeof(ach));
        if (cb <= 0)
            break;
        for (ssize_t off = 0; off < cb;) {
            const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(ach + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            const uint32_t dwMask = pEvent->mask;
            if ((dwMask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: read the file again, and look again at
                // what is there to watch.
                bChanged = true;
                m_bBusy = false;
                bRewatch = true;
            } else if (pEvent->wd == m_wdFolder && (dwMask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                // The folder went, and the file with it.
                if ((dwMask & IN_IGNORED) == 0)
                    inotify_rm_watch(m_fd, m_wdFolder);
                m_wdFolder = -1;
                m_bBusy = false;
                bChanged = true;
                bRewatch = true;
            } else if (pEvent->wd == m_wdFolder && pEvent->len > 0 && strcmp(pEvent->name, m_szName) == 0) {
                if ((dwMask & IN_MODIFY) != 0) {
                    m_bBusy = true;  // written in place: wait for the close
                } else if ((dwMask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0) {
                    m_bBusy = false;
                    bChanged = true;
                } else if ((dwMask & IN_ATTRIB) != 0 && !m_bBusy) {
                    bChanged = true;  // its mode or owner, or another name for it, changed
                }
            } else if (pEvent->wd == m_wdAncestor && m_wdAncestor >= 0) {
                // A folder appeared below the ancestor, or the ancestor went.
                if ((dwMask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    if ((dwMask & IN_IGNORED) == 0)
                        inotify_rm_watch(m_fd, m_wdAncestor);
                    m_wdAncestor = -1;
                }
                bRewatch = true;
            }
        }
    }
    if (bRewatch && Rewatch())
        bChanged = true;  // the folder is back: the file may be there again
    return bChanged;
}
