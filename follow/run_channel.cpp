/*
 * Hears the levels that pellarin runs announce, as datagrams on a Unix socket in the user's
 * runtime folder, and hands each one to a callback. Opening checks the folder, clears a leftover
 * socket, binds a new one and notes its inode; draining then reads what is queued without
 * blocking. The folder's descriptor and that inode are kept until destruction, which uses them to
 * remove the socket's name. A refused opening leaves both descriptors closed, so a later drain
 * returns at once.
 */
#include "follow/run_channel.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "common/runtime.h"
#include "devices/panel/announce.h"

namespace {

const char* const s_szSocketName = RUNTIME_SOCKET_NAME;

}  // namespace

RunChannel::~RunChannel()
{
    // Only the socket this companion bound is removed: one that another has
    // put in its place since stays.
    struct stat st;
    // The name is looked up through the folder descriptor, so a folder since put at the same path
    // is not touched. Members are destroyed after this body, so the descriptor is still usable
    // here.
    if (m_socket.IsOpen() && m_folder.IsOpen() &&
        fstatat(m_folder.Get(), s_szSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_ino == m_nSocketInode)
        unlinkat(m_folder.Get(), s_szSocketName, 0);
}

// Says why the channel cannot be had and undoes what Open did so far. A null pszError means that
// pszWhat alone completes the sentence; callers pass strerror(errno) as an argument, so it is read
// before the closes below can change errno.
RunChannelState RunChannel::Refuse(const char* pszFolder, const char* pszWhat, const char* pszError)
{
    if (pszError != nullptr)
        fprintf(stderr, "pellarin-follow: the runtime folder %s: %s: %s; runs of pellarin are not heard\n", pszFolder,
                pszWhat, pszError);
    else
        fprintf(stderr, "pellarin-follow: the runtime folder %s %s; runs of pellarin are not heard\n", pszFolder,
                pszWhat);
    m_socket.Close();
    m_folder.Close();
    return RunChannelState::kNoPlace;
}

RunChannelState RunChannel::Open()
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    char szFolder[sizeof(address.sun_path)];
    if (!AnnounceFolder(szFolder, sizeof(szFolder)) || !AnnouncePath(address.sun_path, sizeof(address.sun_path))) {
        fprintf(stderr,
                "pellarin-follow: no runtime folder (XDG_RUNTIME_DIR is not set as an absolute path, or is too "
                "long); runs of pellarin are not heard\n");
        return RunChannelState::kNoPlace;
    }
    // EEXIST says only that something has this name, perhaps a file or a link; the checks below
    // decide whether it will do.
    if (mkdir(szFolder, 0700) != 0 && errno != EEXIST)
        return Refuse(szFolder, "cannot be made", strerror(errno));
    // The folder itself, never through a link, checked on what was opened.
    m_folder.Reset(open(szFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!m_folder.IsOpen()) {
        // A link opened without following fails as "not a folder" too.
        const int nError = errno;
        // Only the wording of the refusal depends on this second look. The open's errno was saved
        // first because lstat may overwrite it.
        const bool bLink = lstat(szFolder, &st) == 0 && S_ISLNK(st.st_mode);
        if (bLink || nError == ELOOP)
            return Refuse(szFolder, "is a symbolic link");
        if (nError == ENOTDIR)
            return Refuse(szFolder, "is not a folder");
        return Refuse(szFolder, "cannot be opened", strerror(nError));
    }
    if (fstat(m_folder.Get(), &st) != 0)
        return Refuse(szFolder, "cannot be looked at", strerror(errno));
    if (st.st_uid != geteuid())
        return Refuse(szFolder, "belongs to another user");
    // Any bit for group or others refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return Refuse(szFolder, "is open to other users (it must be 0700)");

    // What is there now was left by an earlier companion when it is a socket
    // of ours: the companion's name (companion_lock.h), held by the caller,
    // says that none is running.
    if (fstatat(m_folder.Get(), s_szSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
            return Refuse(szFolder, "holds a follow.socket that is not this user's socket; it is left alone");
        // A name left behind must go even when nobody listens on it, since bind fails on a path
        // that exists.
        if (unlinkat(m_folder.Get(), s_szSocketName, 0) != 0)
            return Refuse(szFolder, "holds an old follow.socket that cannot be removed", strerror(errno));
    }
    m_socket.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int nOn = 1;
    // Credentials are asked for before bind makes the socket reachable; a datagram without them
    // would be dropped in Drain.
    if (!m_socket.IsOpen() || setsockopt(m_socket.Get(), SOL_SOCKET, SO_PASSCRED, &nOn, sizeof(nOn)) != 0 ||
        bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return Refuse(szFolder, "cannot hold the socket follow.socket", strerror(errno));
    // Asked of the name, not of the socket's descriptor, whose fstat gives a different inode from
    // that of the file in the folder.
    if (fstatat(m_folder.Get(), s_szSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        m_nSocketInode = st.st_ino;
    return RunChannelState::kOpen;
}

void RunChannel::Drain(void (*pfnRun)(void* pContext, bool bExternalPower, int32_t nLevel), void* pContext)
{
    if (!m_socket.IsOpen())
        return;
    for (;;) {
        // One more byte than the longest announcement, so that a longer
        // datagram shows as one.
        char achText[ANNOUNCEMENT_MAX_CHARS + 1];
        // The buffer is read in place as cmsghdr, and a plain char array would not promise its
        // alignment.
        alignas(cmsghdr) char achControl[CMSG_SPACE(sizeof(ucred))];
        iovec io = {achText, sizeof(achText)};
        // Built anew for each datagram, as recvmsg overwrites the control length and the flags.
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = achControl;
        message.msg_controllen = sizeof(achControl);
        const ssize_t cch = recvmsg(m_socket.Get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (cch < 0) {
            if (errno == EINTR)
                continue;
            return;  // nothing more (EAGAIN), or nothing to be done about it
        }
        const ucred* pCredentials = nullptr;
        for (cmsghdr* pControl = CMSG_FIRSTHDR(&message); pControl != nullptr;
             pControl = CMSG_NXTHDR(&message, pControl)) {
            if (pControl->cmsg_level == SOL_SOCKET && pControl->cmsg_type == SCM_CREDENTIALS &&
                pControl->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                pCredentials = reinterpret_cast<const ucred*>(CMSG_DATA(pControl));
        }
        // Missing credentials count as a stranger's; root is accepted beside the user. The flag
        // limits the complaint to one line, however many such messages come.
        if (pCredentials == nullptr || (pCredentials->uid != geteuid() && pCredentials->uid != 0)) {
            if (!m_bStrangerSaid) {
                m_bStrangerSaid = true;
                fprintf(stderr, "pellarin-follow: a message from another user was dropped\n");
            }
            continue;
        }
        bool bExternalPower = false;
        int32_t nLevel = 0;
        // A datagram of ANNOUNCEMENT_MAX_CHARS + 2 bytes sets MSG_TRUNC; one byte fewer fits and
        // is left to the parser, as is an empty one (cch 0). The text has no terminating zero, so
        // its length goes along.
        if ((message.msg_flags & MSG_TRUNC) != 0 ||
            !ParseAnnouncement(achText, static_cast<size_t>(cch), &bExternalPower, &nLevel)) {
            if (!m_bMalformedSaid) {
                m_bMalformedSaid = true;
                fprintf(stderr, "pellarin-follow: a malformed message from a run was dropped\n");
            }
            continue;
        }
        pfnRun(pContext, bExternalPower, nLevel);
    }
}
