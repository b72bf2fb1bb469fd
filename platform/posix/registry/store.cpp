#include "platform/posix/registry/store.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>

#include "platform/posix/file.h"

namespace {

// The registry file this process works on, its lock, and what was last read
// from it. The file read stays open, so that its identity (device and inode)
// cannot pass to another file while it is remembered.
struct Store {
    int nUsers = 0;
    Bytes path;  // the file, links followed; zero-terminated
    FileDescriptor lock;
    // The current attempt: whether its failure has been said, and how its
    // lock wait failed.
    bool bReported = false;
    int32_t nLockFailure = CORE_ERROR_SUCCESS;

    bool bLoaded = false;  // registry holds the file as identified below
    FileDescriptor file;   // open when the file existed
    struct stat st = {};
    RegistryText registry;

    void Forget()
    {
        bLoaded = false;
        file.Close();
        registry = RegistryText();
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

// Says once per attempt what failed and why, in one line with the file's name
// (control characters escaped), and marks the run as failed. Answers nResult.
int32_t Report(int32_t nResult, const char* pszWhat, int nErrno = 0, size_t nLine = 0)
{
    CoreMarkRunFailed();
    if (s_store.bReported)
        return nResult;
    s_store.bReported = true;
    Bytes line;
    line.Append("pellarin: registry");
    if (s_store.path.Size() != 0)
        line.Append(' ');
    for (size_t i = 0; i < s_store.path.Size(); ++i) {
        const unsigned char ch = s_store.path.Data()[i];
        char szEscaped[8];
        snprintf(szEscaped, sizeof(szEscaped), ch < 0x20 || ch == 0x7F ? "\\x%02x" : "%c", ch);
        line.Append(szEscaped);
    }
    char szDetail[32] = "";
    if (nLine != 0)
        snprintf(szDetail, sizeof(szDetail), " at line %zu", nLine);
    line.Append(": ");
    line.Append(pszWhat);
    line.Append(szDetail);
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

int32_t ReportErrno(const char* pszWhat, int nErrno)
{
    return Report(ErrorFromErrno(nErrno), pszWhat, nErrno);
}

bool IsAbsolute(const char* psz)
{
    return psz != nullptr && psz[0] == '/';
}

// The configured path, zero-terminated, into s_store.path.
int32_t ConfiguredPath()
{
    Bytes& path = s_store.path;
    path.Clear();
    const char* pszExplicit = getenv("PELLARIN_REGISTRY");
    const char* pszConfig = getenv("XDG_CONFIG_HOME");
    const char* pszHome = getenv("HOME");
    if (pszExplicit != nullptr && *pszExplicit != 0) {
        path.Append(pszExplicit);
    } else if (IsAbsolute(pszConfig)) {
        path.Append(pszConfig);
        path.Append("/pellarin/registry.reg");
    } else if (IsAbsolute(pszHome)) {
        path.Append(pszHome);
        path.Append("/.config/pellarin/registry.reg");
    } else {
        return Report(CORE_ERROR_PATH_NOT_FOUND,
                      "none, since neither PELLARIN_REGISTRY, XDG_CONFIG_HOME nor HOME is set (as an absolute path)");
    }
    path.Terminate();
    return CORE_ERROR_SUCCESS;
}

// The length of the path's folder part, its last slash included.
size_t FolderLength(const Bytes& path)
{
    size_t cb = path.Size();
    while (cb > 0 && path.Chars()[cb - 1] != '/')
        --cb;
    return cb;
}

// The path's folder, zero-terminated ("." for a bare name).
void FolderOf(const Bytes& path, Bytes& folder)
{
    const size_t cb = FolderLength(path);
    folder.Clear();
    folder.Append(cb == 0 ? "." : path.Chars(), cb == 0 ? 1 : (cb > 1 ? cb - 1 : cb));
    folder.Terminate();
}

// Follows links at s_store.path to what they lead to, which need not exist
// yet: a relative target is taken from the link's folder.
int32_t FollowLinks()
{
    Bytes& path = s_store.path;
    for (int nDepth = 0;; ++nDepth) {
        struct stat st;
        if (lstat(path.Chars(), &st) != 0 || !S_ISLNK(st.st_mode))
            return CORE_ERROR_SUCCESS;
        char achTarget[4096];
        const ssize_t cch = readlink(path.Chars(), achTarget, sizeof(achTarget));
        if (nDepth == 40 || cch <= 0 || static_cast<size_t>(cch) == sizeof(achTarget))
            return Report(CORE_ERROR_ACCESS_DENIED, "is a link that cannot be followed", cch < 0 ? errno : ELOOP);
        path.Truncate(achTarget[0] == '/' ? 0 : FolderLength(path));
        path.Append(achTarget, static_cast<size_t>(cch));
        path.Terminate();
    }
}

// Root's files and folders in a user's folder go to that folder's owner, as
// the user's own run would have made them. Should the change of owner fail,
// the file stays root's: it still works for root, and the user's runs say
// that they may not change it.
void GiveToFolderOwner(int fd, const Bytes& path)
{
    Bytes folder;
    FolderOf(path, folder);
    struct stat st;
    if (geteuid() != 0 || stat(folder.Chars(), &st) != 0 || st.st_uid == 0)
        return;
    const int nFailed = fchown(fd, st.st_uid, st.st_gid);  // then it stays root's, as said above
    (void)nFailed;
}

// Makes the file's folder and its missing parents, each private to the user.
// Answers 0 or an errno.
int MakeFolders()
{
    Bytes folder;
    FolderOf(s_store.path, folder);
    for (size_t cb = 1; cb <= folder.Size(); ++cb) {
        if (cb < folder.Size() && folder.Chars()[cb] != '/')
            continue;
        Bytes part;
        part.Append(folder.Chars(), cb);
        if (mkdir(part.Terminate(), 0700) == 0) {
            FileDescriptor made(open(part.Chars(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.IsOpen())
                GiveToFolderOwner(made.Get(), part);
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

// Opens "<file>.lock", making it when absent, and for a change the file's
// folder as well. Answers 0 or an errno; *pbFolder says that the folder could
// not be made.
int OpenLockFile(bool bForChange, FileDescriptor& lock, bool* pbFolder)
{
    Bytes lockPath;
    lockPath.Append(s_store.path);
    lockPath.Append(".lock");
    lockPath.Terminate();
    const int nFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int nTry = 0; nTry < 3; ++nTry) {
        // The lock file usually exists: open it first, make it only when absent.
        lock.Reset(open(lockPath.Chars(), nFlags));
        if (lock.IsOpen() || errno != ENOENT)
            break;
        lock.Reset(open(lockPath.Chars(), nFlags | O_CREAT | O_EXCL, 0600));
        if (lock.IsOpen()) {
            GiveToFolderOwner(lock.Get(), s_store.path);
            break;
        }
        if (errno == EEXIST)
            continue;  // made by another process meanwhile
        if (errno != ENOENT || !bForChange || nTry != 0)
            break;
        const int nFolder = MakeFolders();
        *pbFolder = nFolder != 0;
        if (nFolder != 0)
            return nFolder;
    }
    if (!lock.IsOpen())
        return errno;
    struct stat st;
    if (fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.Close();
        return ENOTSUP;
    }
    return 0;
}

// Waits for the lock on the open lock file, at most REGISTRY_LOCK_WAIT_MS.
// Answers 0, an errno, or EWOULDBLOCK when the wait gave up.
int WaitForLock(int fd)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long nSleepNs = 500 * 1000;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000 >= REGISTRY_LOCK_WAIT_MS)
            return EWOULDBLOCK;
        const timespec sleep = {0, nSleepNs};
        nanosleep(&sleep, nullptr);
        if (nSleepNs < 16 * 1000 * 1000)
            nSleepNs *= 2;
    }
    return 0;
}

// Takes the lock. A reader goes on without it where there is no folder yet
// or the folder cannot be written: then nobody can change the file either.
int32_t Lock(bool bForChange)
{
    if (s_store.nLockFailure != CORE_ERROR_SUCCESS)
        return s_store.nLockFailure;  // said already in this attempt
    FileDescriptor& lock = s_store.lock;
    bool bFolder = false;
    const int nOpen = OpenLockFile(bForChange, lock, &bFolder);
    if (bFolder)
        return ReportErrno("its folder cannot be made", nOpen);
    if (nOpen != 0 && !bForChange && (nOpen == ENOENT || nOpen == EACCES || nOpen == EROFS))
        return CORE_ERROR_SUCCESS;
    if (nOpen == ELOOP)
        return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is a symbolic link; not followed");
    if (nOpen == ENOTSUP)
        return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is not a regular file");
    if (nOpen != 0)
        return ReportErrno("its lock file cannot be made", nOpen);
    const int nWait = WaitForLock(lock.Get());
    if (nWait == 0)
        return CORE_ERROR_SUCCESS;
    lock.Close();
    if (nWait != EWOULDBLOCK)
        return ReportErrno("cannot be locked", nWait);
    s_store.nLockFailure = CORE_ERROR_ACCESS_DENIED;
    return Report(CORE_ERROR_ACCESS_DENIED, "is locked by another process; gave up waiting");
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
    if (stat(s_store.path.Chars(), &st) != 0) {
        if (errno != ENOENT)
            return ReportErrno("cannot be read", errno);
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
        return ReportErrno("cannot be read", nOpen);
    if (static_cast<size_t>(st.st_size) > REGISTRY_MAX_BYTES)
        return Report(CORE_ERROR_BADDB, "is larger than 64 MiB");
    Bytes contents;
    contents.Reserve(static_cast<size_t>(st.st_size) + 1);
    const int nRead = ReadAll(file.Get(), contents, REGISTRY_MAX_BYTES);
    if (nRead == EFBIG)
        return Report(CORE_ERROR_BADDB, "is larger than 64 MiB");
    if (nRead != 0)
        return Report(CORE_ERROR_READ_FAULT, "cannot be read", nRead);
    size_t nBadLine = 0;
    if (!ParseRegistry(contents, s_store.registry, &nBadLine)) {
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
    if (geteuid() != 0 && st.st_uid != geteuid())
        return Report(CORE_ERROR_ACCESS_DENIED, "belongs to another user; not changed");
    return CORE_ERROR_SUCCESS;
}

// "<file>.new", removed again unless it was renamed over the file. Only the
// lock holder makes it: one found on creation was left by a change that was
// killed, and is replaced.
class TempFile {
public:
    explicit TempFile(const Bytes& target)
    {
        m_path.Append(target);
        m_path.Append(".new");
        m_path.Terminate();
    }
    ~TempFile()
    {
        if (m_file.IsOpen())
            unlink(m_path.Chars());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Answers 0 or an errno.
    int Create()
    {
        const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
        m_file.Reset(open(m_path.Chars(), nFlags, 0600));
        if (!m_file.IsOpen() && errno == EEXIST && unlink(m_path.Chars()) == 0)
            m_file.Reset(open(m_path.Chars(), nFlags, 0600));
        return m_file.IsOpen() ? 0 : errno;
    }
    int Fd() const { return m_file.Get(); }
    // Renames it over the target; answers 0 or an errno. On success the
    // descriptor is handed over.
    int RenameOver(const Bytes& target, FileDescriptor& file)
    {
        if (rename(m_path.Chars(), target.Chars()) != 0)
            return errno;
        file.Reset(m_file.Release());
        return 0;
    }

private:
    Bytes m_path;
    FileDescriptor m_file;
};

// Writes the registry to "<file>.new", flushes it and renames it over the file.
int32_t Replace()
{
    const Bytes& path = s_store.path;
    struct stat stOld;
    const bool bOld = stat(path.Chars(), &stOld) == 0;
    if (!bOld && errno != ENOENT)
        return ReportErrno("cannot be written", errno);
    if (bOld) {
        const int32_t nResult = CheckReplaceable(stOld);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    }
    TempFile temp(path);
    int nErrno = temp.Create();
    if (nErrno != 0)
        return ReportErrno("cannot be written", nErrno);
    if (!bOld)
        GiveToFolderOwner(temp.Fd(), path);
    else if ((geteuid() == 0 && fchown(temp.Fd(), stOld.st_uid, stOld.st_gid) != 0) ||
             fchmod(temp.Fd(), stOld.st_mode & 07777) != 0)
        return ReportErrno("cannot be written", errno);
    Bytes encoded;
    const RegistryText& registry = s_store.registry;
    if (registry.bUtf16)
        EncodeRegistry(registry, encoded);
    const Bytes& contents = registry.bUtf16 ? encoded : registry.text;
    if ((nErrno = WriteAll(temp.Fd(), contents.Data(), contents.Size())) != 0)
        return ReportErrno("cannot be written", nErrno);
    if (fsync(temp.Fd()) != 0)
        return ReportErrno("cannot be written", errno);
    FileDescriptor file;
    if ((nErrno = temp.RenameOver(path, file)) != 0)
        return ReportErrno("cannot be written", nErrno);
    // What is in memory is now the file.
    if (fstat(file.Get(), &s_store.st) == 0)
        s_store.file.Reset(file.Release());
    else
        s_store.Forget();
    return CORE_ERROR_SUCCESS;
}

}  // namespace

int32_t RegistryEnter(bool bForChange)
{
    if (s_store.nUsers == 0) {
        Bytes previous(static_cast<Bytes&&>(s_store.path));
        int32_t nResult = ConfiguredPath();
        if (nResult == CORE_ERROR_SUCCESS)
            nResult = FollowLinks();
        if (previous.Size() != s_store.path.Size() ||
            memcmp(previous.Chars(), s_store.path.Chars(), previous.Size()) != 0)
            s_store.Forget();
        struct stat st;
        if (nResult == CORE_ERROR_SUCCESS && stat(s_store.path.Chars(), &st) == 0 && !S_ISREG(st.st_mode))
            nResult = Report(CORE_ERROR_ACCESS_DENIED, "is not a regular file; not read");
        if (nResult == CORE_ERROR_SUCCESS)
            nResult = Lock(bForChange);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    } else if (bForChange && !s_store.lock.IsOpen()) {
        const int32_t nResult = Lock(true);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    }
    ++s_store.nUsers;
    return CORE_ERROR_SUCCESS;
}

void RegistryLeave()
{
    if (s_store.nUsers > 0 && --s_store.nUsers == 0)
        s_store.lock.Close();  // releases the lock
}

void RegistryEndAttempt()
{
    if (s_store.nUsers != 0)
        return;
    s_store.bReported = false;
    s_store.nLockFailure = CORE_ERROR_SUCCESS;
}

int32_t RegistryRead(bool bForChange, RegistryText** ppRegistry)
{
    if (bForChange && !s_store.lock.IsOpen()) {
        const int32_t nResult = Lock(true);
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
    }
    const int32_t nResult = Refresh();
    if (nResult == CORE_ERROR_SUCCESS)
        *ppRegistry = &s_store.registry;
    return nResult;
}

int32_t RegistryCommit()
{
    const int32_t nResult = Replace();
    if (nResult != CORE_ERROR_SUCCESS)
        s_store.Forget();
    return nResult;
}
