/*
 * Holds the steps for replacing a user's file through its path. The links are resolved first,
 * because the later steps work on the path as given, and its folders must exist before a lock file
 * or new file can be made there. WaitForLock needs the descriptor that OpenLockFile filled, and
 * NewFile then goes from creation through Flush to Commit. What MakeFolders and OpenLockFile
 * create passes through GiveToFolderOwner.
 */
#include "platform/posix/file_change.h"

#include <errno.h>
#include <stdio.h>
#include <sys/file.h>
#include <time.h>

int FollowLinks(Bytes& path)
{
    path.Terminate();
    for (int nDepth = 0;; ++nDepth) {
        struct stat st;
        if (lstat(path.Chars(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        char achTarget[4096];
        const ssize_t cch = readlink(path.Chars(), achTarget, sizeof(achTarget));
        if (cch < 0)
            return errno;
        // readlink cuts a long target without an error, so a count that fills the buffer may be
        // incomplete and is refused.
        if (nDepth == 40 || cch == 0 || static_cast<size_t>(cch) == sizeof(achTarget))
            return ELOOP;
        const char* pchSlash = strrchr(path.Chars(), '/');
        // A relative target keeps the link's folder with its slash: "/a/b/link" to "../c" becomes
        // "/a/b/../c". An absolute target replaces the whole path.
        path.Truncate(achTarget[0] != '/' && pchSlash != nullptr ? pchSlash + 1 - path.Chars() : 0);
        path.Append(achTarget, static_cast<size_t>(cch));
        path.Terminate();
    }
}

void FolderOf(const char* pszPath, Bytes& folder)
{
    const char* pchSlash = strrchr(pszPath, '/');
    if (pchSlash == nullptr)
        folder.Append(".");
    else
        folder.Append(pszPath, pchSlash == pszPath ? 1 : pchSlash - pszPath);
    folder.Terminate();
}

void GiveToFolderOwner(int fd, const char* pszPath)
{
    Bytes folder;
    FolderOf(pszPath, folder);
    struct stat st;
    if (geteuid() != 0 || stat(folder.Chars(), &st) != 0 || st.st_uid == 0)
        return;
    const int nFailed = fchown(fd, st.st_uid, st.st_gid);  // then it stays root's, as said in the header
    (void)nFailed;
}

int MakeFolders(const char* pszPath)
{
    const char* pchSlash = strrchr(pszPath, '/');
    // Tries each prefix that ends before a slash, parents first: "/a/b/f" gives "/a", then "/a/b".
    // Starting at 1 skips the root's slash.
    for (size_t cb = 1; pchSlash != nullptr && cb <= static_cast<size_t>(pchSlash - pszPath); ++cb) {
        if (pszPath[cb] != '/')
            continue;
        Bytes part;
        part.Append(pszPath, cb);
        if (mkdir(part.Terminate(), 0700) == 0) {
            FileDescriptor made(open(part.Chars(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.IsOpen())
                GiveToFolderOwner(made.Get(), part.Chars());
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

int OpenLockFile(const char* pszPath, FileDescriptor& lock)
{
    const int nFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The lock file usually exists: open it first, make it only when absent.
    // EEXIST: another process made it meanwhile.
    for (int nTry = 0; nTry < 3 && !lock.IsOpen(); ++nTry) {
        lock.Reset(open(pszPath, nFlags));
        if (!lock.IsOpen() && errno == ENOENT) {
            // O_EXCL means success only for the process that made the file, so an existing file
            // never changes its owner here.
            lock.Reset(open(pszPath, nFlags | O_CREAT | O_EXCL, 0600));
            if (lock.IsOpen())
                GiveToFolderOwner(lock.Get(), pszPath);
        }
        if (!lock.IsOpen() && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (!lock.IsOpen())
        return EEXIST;
    if (fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.Close();
        return NOT_A_REGULAR_FILE;
    }
    return 0;
}

int WaitForLock(int fd, unsigned nWaitMs)
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The pause doubles from 0.5 ms to 16 ms. Time is checked before each pause, so a wait of 0
    // still makes one attempt.
    long nSleepNs = 500 * 1000;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000 >= nWaitMs)
            return EWOULDBLOCK;
        const timespec sleep = {0, nSleepNs};
        nanosleep(&sleep, nullptr);
        nSleepNs = nSleepNs < 16 * 1000 * 1000 ? nSleepNs * 2 : nSleepNs;
    }
    return 0;
}

NewFile::NewFile(const char* pszTarget)
{
    const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    m_path.Append(pszTarget);
    m_path.Append(".new");
    m_file.Reset(open(m_path.Terminate(), nFlags, 0600));
    // Only EEXIST leads to a second attempt, and O_EXCL stays set, so a file that reappears after
    // the unlink is not opened.
    if (!m_file.IsOpen() && errno == EEXIST && unlink(m_path.Chars()) == 0)
        m_file.Reset(open(m_path.Chars(), nFlags, 0600));
    m_nError = m_file.IsOpen() ? 0 : errno;
}

NewFile::~NewFile()
{
    // When creation failed, the name may belong to another file and is left alone.
    if (m_file.IsOpen() && !m_bRenamed)
        unlink(m_path.Chars());
}

int NewFile::Flush()
{
    if (fsync(m_file.Get()) != 0)
        return errno;
    // Nothing may be written after this, since Commit then skips its own fsync.
    m_bFlushed = true;
    return 0;
}

int NewFile::Commit(const char* pszTarget)
{
    if ((!m_bFlushed && fsync(m_file.Get()) != 0) || rename(m_path.Chars(), pszTarget) != 0)
        return errno;
    m_bRenamed = true;
    return 0;
}
