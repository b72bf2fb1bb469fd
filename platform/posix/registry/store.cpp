#include "platform/posix/registry/store.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/afx.h"
#include "platform/posix/file.h"

static const char s_szFileName[] = "/pellarin/registry.reg";

namespace {

// The registry file this process works on, its lock, and what was last read
// from it. The file read stays open, so that its identity (device and inode)
// cannot pass to another file while it is remembered.
struct Store {
    int nUsers = 0;
    Bytes path;  // the file, links resolved; zero-terminated
    FileDescriptor lock;
    bool bLocked = false;
    // What the current attempt has met: from the first operation until the
    // last key is closed (after a failed open, until the caller's next
    // close). A failure is said once per attempt, and a lock wait that gave
    // up is not waited out again in the same attempt; the next attempt
    // starts afresh.
    bool bReported = false;
    int32_t nLockFailure = CORE_ERROR_SUCCESS;

    bool bLoaded = false;  // registry holds the file as identified below
    FileDescriptor file;   // open when the file existed
    struct stat st = {};
    RegistryFile registry;

    void Forget()
    {
        bLoaded = false;
        file.Close();
        registry.~RegistryFile();
        new (&registry) RegistryFile();
    }
};

Store s_store;

int32_t ErrorFromErrno(int nErrno)
{
    switch (nErrno) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return CORE_ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return CORE_ERROR_DISK_FULL;
        case ENOENT:
        case ENOTDIR:
            return CORE_ERROR_PATH_NOT_FOUND;
        default:
            return CORE_ERROR_WRITE_FAULT;
    }
}

// Says once per attempt what failed and why, and marks the run as failed.
// Answers nResult.
int32_t Report(int32_t nResult, const char* pszWhat, int nErrno = 0, size_t nLine = 0)
{
    CoreMarkRunFailed();
    if (s_store.bReported)
        return nResult;
    s_store.bReported = true;
    Bytes line;
    line.Append("pellarin: registry");
    if (s_store.path.Size() != 0) {
        line.Append(' ');
        line.Append(s_store.path.Chars());
    }
    line.Append(": ");
    line.Append(pszWhat);
    if (nLine != 0) {
        char szLine[32];
        snprintf(szLine, sizeof(szLine), " at line %zu", nLine);
        line.Append(szLine);
    }
    if (nResult == CORE_ERROR_BADDB)
        line.Append("; not changed");
    if (nErrno != 0) {
        line.Append(": ");
        line.Append(strerror(nErrno));
    }
    line.Append('\n');
    WriteAll(STDERR_FILENO, line.Data(), line.Size());
    return nResult;
}

bool SameBytes(const Bytes& left, const Bytes& right)
{
    if (left.Size() != right.Size())
        return false;
    for (size_t i = 0; i < left.Size(); ++i)
        if (left.Data()[i] != right.Data()[i])
            return false;
    return true;
}

bool IsSet(const char* psz)
{
    return psz != nullptr && *psz != 0;
}

// The file's path, links resolved, zero-terminated.
int32_t ResolvePath(Bytes& path)
{
    path.Clear();
    const char* pszExplicit = getenv("PELLARIN_REGISTRY");
    const char* pszConfig = getenv("XDG_CONFIG_HOME");
    const char* pszHome = getenv("HOME");
    if (IsSet(pszExplicit)) {
        path.Append(pszExplicit);
    } else if (IsSet(pszConfig) && pszConfig[0] == '/') {
        path.Append(pszConfig);
        path.Append(s_szFileName);
    } else if (IsSet(pszHome) && pszHome[0] == '/') {
        path.Append(pszHome);
        path.Append("/.config");
        path.Append(s_szFileName);
    } else {
        return Report(CORE_ERROR_PATH_NOT_FOUND,
                      "none, since neither PELLARIN_REGISTRY, XDG_CONFIG_HOME nor HOME is set (as an absolute path)");
    }
    path.Terminate();
    return CORE_ERROR_SUCCESS;
}

// Follows a link at the store's path, so that the lock and the new file are
// made beside the file it points to.
int32_t FollowLink()
{
    struct stat st;
    if (SysLstat(s_store.path.Chars(), &st) != 0 || !S_ISLNK(st.st_mode))
        return CORE_ERROR_SUCCESS;
    char achTarget[PATH_MAX];
    if (realpath(s_store.path.Chars(), achTarget) == nullptr)
        return Report(ErrorFromErrno(errno), "is a link that cannot be followed", errno);
    s_store.path.Clear();
    s_store.path.Append(achTarget);
    s_store.path.Terminate();
    return CORE_ERROR_SUCCESS;
}

// The path may be worked on: absent, or a regular file. Decided before the
// lock file is made beside it.
int32_t CheckAcceptable()
{
    struct stat st;
    if (SysStat(s_store.path.Chars(), &st) == 0 && !S_ISREG(st.st_mode))
        return Report(CORE_ERROR_ACCESS_DENIED, "is not a regular file; not read");
    return CORE_ERROR_SUCCESS;
}

// The path with a suffix, zero-terminated.
void Beside(const Bytes& path, const char* pszSuffix, Bytes& result)
{
    result.Append(path.Chars(), path.Size());
    result.Append(pszSuffix);
    result.Terminate();
}

// The file's folder, zero-terminated ("." for a bare name).
void FolderOf(const Bytes& path, Bytes& folder)
{
    size_t cb = path.Size();
    while (cb > 0 && path.Chars()[cb - 1] != '/')
        --cb;
    if (cb == 0)
        folder.Append(".");
    else
        folder.Append(path.Chars(), cb > 1 ? cb - 1 : cb);
    folder.Terminate();
}

// Root's files and folders in a user's folder go to that folder's owner, as
// the user's own run would have made them. Should the change of owner fail,
// the file stays root's: it still works for root, and the user's runs say
// that they may not change it.
void GiveToFolderOwner(int fd, const char* pszFolder)
{
    if (SysGeteuid() != 0)
        return;
    struct stat st;
    if (SysStat(pszFolder, &st) == 0 && st.st_uid != 0)
        SysFchown(fd, st.st_uid, st.st_gid);
}

void GiveToFolderOwner(int fd, const Bytes& path)
{
    Bytes folder;
    FolderOf(path, folder);
    GiveToFolderOwner(fd, folder.Chars());
}

// Creates the folder and its missing parents, each private to the user.
int32_t CreateFolders(const Bytes& path)
{
    Bytes folder;
    FolderOf(path, folder);
    char* psz = reinterpret_cast<char*>(folder.Data());
    for (size_t i = 1; i <= folder.Size(); ++i) {
        if (i < folder.Size() && psz[i] != '/')
            continue;
        const char chSaved = psz[i];
        psz[i] = 0;
        if (SysMkdir(psz, 0700) == 0) {
            FileDescriptor made(SysOpen(psz, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Bytes madePath;
            madePath.Append(psz);
            if (made.IsOpen())
                GiveToFolderOwner(made.Get(), madePath);
        } else if (errno != EEXIST) {
            return Report(ErrorFromErrno(errno), "its folder cannot be made", errno);
        }
        psz[i] = chSaved;
    }
    return CORE_ERROR_SUCCESS;
}

// Takes the lock, waiting a bounded time; for a change, makes a missing
// folder. A reader goes on without the lock where there is no folder yet or
// the folder cannot be written: then nobody can change the file either.
int32_t Lock(bool bForChange)
{
    if (s_store.nLockFailure != CORE_ERROR_SUCCESS)
        return s_store.nLockFailure;  // already said in this attempt
    Bytes lockPath;
    Beside(s_store.path, ".lock", lockPath);
    const int nFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor& lock = s_store.lock;
    // The lock file usually exists: open it first, make it only when absent.
    for (int nTry = 0; nTry < 2 && !lock.IsOpen(); ++nTry) {
        lock.Reset(SysOpen(lockPath.Chars(), nFlags));
        if (!lock.IsOpen() && errno == ENOENT) {
            lock.Reset(SysOpen(lockPath.Chars(), nFlags | O_CREAT | O_EXCL, 0600));
            if (lock.IsOpen())
                GiveToFolderOwner(lock.Get(), s_store.path);
            else if (errno == EEXIST)  // made by another process meanwhile
                lock.Reset(SysOpen(lockPath.Chars(), nFlags));
        }
        if (lock.IsOpen() || errno != ENOENT || !bForChange || nTry != 0)
            break;
        const int32_t nResult = CreateFolders(s_store.path);  // then try again
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    }
    if (!lock.IsOpen()) {
        if (!bForChange && (errno == ENOENT || errno == EACCES || errno == EROFS))
            return CORE_ERROR_SUCCESS;
        if (errno == ELOOP)
            return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is a symbolic link; not followed");
        return Report(ErrorFromErrno(errno), "its lock file cannot be made", errno);
    }
    struct stat st;
    if (SysFstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.Close();
        return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is not a regular file");
    }

    timespec start = {};
    long nSleepNs = 500 * 1000;
    while (SysFlock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int nErrno = errno;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (start.tv_sec == 0 && start.tv_nsec == 0)
            start = now;
        const long long nWaitedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (nErrno != EWOULDBLOCK || nWaitedMs >= REGISTRY_LOCK_WAIT_MS) {
            lock.Close();
            if (nErrno != EWOULDBLOCK)
                return Report(ErrorFromErrno(nErrno), "cannot be locked", nErrno);
            s_store.nLockFailure = CORE_ERROR_ACCESS_DENIED;
            return Report(CORE_ERROR_ACCESS_DENIED, "is locked by another process; gave up waiting");
        }
        const timespec sleep = {0, nSleepNs};
        nanosleep(&sleep, nullptr);
        if (nSleepNs < 16 * 1000 * 1000)
            nSleepNs *= 2;
    }
    s_store.bLocked = true;
    return CORE_ERROR_SUCCESS;
}

void Unlock()
{
    s_store.lock.Close();  // releases the lock
    s_store.bLocked = false;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads the file again when it is not the one remembered.
int32_t Refresh()
{
    struct stat st;
    if (SysStat(s_store.path.Chars(), &st) != 0) {
        if (errno != ENOENT)
            return Report(ErrorFromErrno(errno), "cannot be read", errno);
        if (!s_store.bLoaded || s_store.file.IsOpen()) {
            s_store.Forget();  // no file: an empty registry
            s_store.bLoaded = true;
        }
        return CORE_ERROR_SUCCESS;
    }
    if (s_store.bLoaded && s_store.file.IsOpen() && SameFile(st, s_store.st))
        return CORE_ERROR_SUCCESS;

    s_store.Forget();
    FileDescriptor file;
    const int nOpen = OpenRegularFile(AT_FDCWD, s_store.path.Chars(), file, &st);
    if (nOpen == NOT_A_REGULAR_FILE)
        return Report(CORE_ERROR_ACCESS_DENIED, "is not a regular file; not read");
    if (nOpen != 0)
        return Report(ErrorFromErrno(nOpen), "cannot be read", nOpen);
    Bytes text;
    const int nRead =
        static_cast<size_t>(st.st_size) > REGISTRY_MAX_BYTES ? EFBIG : ReadAll(file.Get(), text, REGISTRY_MAX_BYTES);
    if (nRead == EFBIG)
        return Report(CORE_ERROR_BADDB, "is larger than 64 MiB");
    if (nRead != 0)
        return Report(CORE_ERROR_READ_FAULT, "cannot be read", nRead);
    size_t nBadLine = 0;
    if (!ParseRegistry(text.Chars(), text.Size(), s_store.registry, &nBadLine)) {
        s_store.Forget();
        return Report(CORE_ERROR_BADDB, nBadLine != 0 ? "cannot be parsed" : "is not valid UTF-16", 0, nBadLine);
    }
    s_store.bLoaded = true;
    s_store.st = st;
    s_store.file.Reset(file.Release());
    return CORE_ERROR_SUCCESS;
}

// May this process replace the file? Never a read-only file, never another
// user's (only root can give the new file the old one's owner).
int32_t CheckReplaceable(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return Report(CORE_ERROR_ACCESS_DENIED, "is not a regular file; not changed");
    if ((st.st_mode & 0222) == 0)
        return Report(CORE_ERROR_ACCESS_DENIED, "is read-only; not changed");
    if (SysGeteuid() != 0 && st.st_uid != SysGeteuid())
        return Report(CORE_ERROR_ACCESS_DENIED, "belongs to another user; not changed");
    return CORE_ERROR_SUCCESS;
}

// Writes the text to "<file>.new" and renames it over the file.
int32_t Replace(const Bytes& text)
{
    const Bytes& path = s_store.path;
    struct stat stOld;
    const bool bOld = SysStat(path.Chars(), &stOld) == 0;
    if (!bOld && errno != ENOENT)
        return Report(ErrorFromErrno(errno), "cannot be written", errno);
    if (bOld) {
        const int32_t nResult = CheckReplaceable(stOld);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    }

    // Only the lock holder writes "<file>.new": one found now was left by a
    // change that was killed.
    Bytes newPath;
    Beside(path, ".new", newPath);
    const int nNewFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    FileDescriptor file(SysOpen(newPath.Chars(), nNewFlags, 0600));
    if (!file.IsOpen() && errno == EEXIST && SysUnlink(newPath.Chars()) == 0)
        file.Reset(SysOpen(newPath.Chars(), nNewFlags, 0600));
    if (!file.IsOpen())
        return Report(ErrorFromErrno(errno), "cannot be written", errno);
    int nErrno = 0;
    if (bOld && SysGeteuid() == 0 && SysFchown(file.Get(), stOld.st_uid, stOld.st_gid) != 0)
        nErrno = errno;
    if (!bOld)
        GiveToFolderOwner(file.Get(), path);
    if (nErrno == 0 && bOld && SysFchmod(file.Get(), stOld.st_mode & 07777) != 0)
        nErrno = errno;
    if (nErrno == 0)
        nErrno = WriteAll(file.Get(), text.Data(), text.Size());
    if (nErrno == 0 && SysFsync(file.Get()) != 0)
        nErrno = errno;
    if (nErrno == 0 && SysRename(newPath.Chars(), path.Chars()) != 0)
        nErrno = errno;
    if (nErrno != 0) {
        SysUnlink(newPath.Chars());
        return Report(ErrorFromErrno(nErrno), "cannot be written", nErrno);
    }

    // Make the rename itself durable.
    Bytes folder;
    FolderOf(path, folder);
    FileDescriptor dir(SysOpen(folder.Chars(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen())
        SysFsync(dir.Get());

    // What is in memory is now the file.
    struct stat stNew;
    if (SysFstat(file.Get(), &stNew) == 0) {
        s_store.st = stNew;
        s_store.file.Reset(file.Release());
    } else {
        s_store.Forget();
    }
    return CORE_ERROR_SUCCESS;
}

}  // namespace

int32_t RegistryEnter(bool bForChange)
{
    if (s_store.nUsers == 0) {
        Bytes previous;
        previous.Append(s_store.path);
        s_store.path.Clear();
        Bytes path;
        int32_t nResult = ResolvePath(path);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
        s_store.path.Append(path);
        s_store.path.Terminate();
        nResult = FollowLink();
        if (!SameBytes(previous, s_store.path))
            s_store.Forget();
        if (nResult == CORE_ERROR_SUCCESS)
            nResult = CheckAcceptable();
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
        const int32_t nLock = Lock(bForChange);
        if (nLock != CORE_ERROR_SUCCESS)
            return nLock;
    } else if (bForChange && !s_store.bLocked) {
        const int32_t nLock = Lock(true);
        if (nLock != CORE_ERROR_SUCCESS)
            return nLock;
    }
    ++s_store.nUsers;
    return CORE_ERROR_SUCCESS;
}

void RegistryLeave()
{
    if (s_store.nUsers > 0 && --s_store.nUsers == 0)
        Unlock();
}

void RegistryEndAttempt()
{
    if (s_store.nUsers != 0)
        return;
    s_store.bReported = false;
    s_store.nLockFailure = CORE_ERROR_SUCCESS;
}

int32_t RegistryRead(RegistryFile** ppRegistry)
{
    const int32_t nResult = Refresh();
    if (nResult == CORE_ERROR_SUCCESS)
        *ppRegistry = &s_store.registry;
    return nResult;
}

int32_t RegistryBeginChange(RegistryFile** ppRegistry)
{
    if (!s_store.bLocked) {
        const int32_t nLock = Lock(true);
        if (nLock != CORE_ERROR_SUCCESS)
            return nLock;
    }
    return RegistryRead(ppRegistry);
}

int32_t RegistryCommit()
{
    Bytes text;
    SerializeRegistry(s_store.registry, text);
    const int32_t nResult = Replace(text);
    if (nResult != CORE_ERROR_SUCCESS)
        s_store.Forget();
    return nResult;
}
