#include "platform/posix/registry/store.h"

#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/posix/file_change.h"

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
const char* s_pszProgramName = "pellarin";
unsigned s_nLockWaitMs = REGISTRY_LOCK_WAIT_MS;

// Says once per attempt what failed and why, in one line with the file's name
// (control characters escaped), and marks the run as failed. Answers nResult.
int32_t Report(int32_t nResult, const char* pszWhat, int nErrno = 0, size_t nLine = 0)
{
    CoreMarkRunFailed();
    if (s_store.bReported)
        return nResult;
    s_store.bReported = true;
    Bytes line;
    char sz[32];
    line.Append(s_pszProgramName);
    line.Append(s_store.path.Size() != 0 ? ": registry " : ": registry");
    for (size_t i = 0; i < s_store.path.Size(); ++i) {
        const unsigned char ch = s_store.path.Data()[i];
        line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), ch < 0x20 || ch == 0x7F ? "\\x%02x" : "%c", ch)));
    }
    line.Append(": ");
    line.Append(pszWhat);
    if (nLine != 0)
        line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), " at line %zu", nLine)));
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
    int32_t nResult = CORE_ERROR_WRITE_FAULT;
    if (nErrno == EACCES || nErrno == EPERM || nErrno == EROFS || nErrno == ELOOP)
        nResult = CORE_ERROR_ACCESS_DENIED;
    else if (nErrno == ENOSPC || nErrno == EDQUOT)
        nResult = CORE_ERROR_DISK_FULL;
    else if (nErrno == ENOENT || nErrno == ENOTDIR)
        nResult = CORE_ERROR_PATH_NOT_FOUND;
    return Report(nResult, pszWhat, nErrno);
}

// The configured path, links followed, into s_store.path.
int32_t FindPath()
{
    Bytes& path = s_store.path;
    const char* pszExplicit = getenv("PELLARIN_REGISTRY");
    const char* pszConfig = getenv("XDG_CONFIG_HOME");
    const char* pszHome = getenv("HOME");
    path.Clear();
    if (pszExplicit != nullptr && *pszExplicit != 0) {
        path.Append(pszExplicit);
    } else if (pszConfig != nullptr && pszConfig[0] == '/') {
        path.Append(pszConfig);
        path.Append("/pellarin/registry.reg");
    } else if (pszHome != nullptr && pszHome[0] == '/') {
        path.Append(pszHome);
        path.Append("/.config/pellarin/registry.reg");
    } else {
        return Report(CORE_ERROR_PATH_NOT_FOUND,
                      "none, since neither PELLARIN_REGISTRY, XDG_CONFIG_HOME nor HOME is set (as an absolute path)");
    }
    const int nLinks = FollowLinks(path);
    return nLinks == 0 ? CORE_ERROR_SUCCESS
                       : Report(CORE_ERROR_ACCESS_DENIED, "is a link that cannot be followed", nLinks);
}

// Opens "<file>.lock", making it when absent, and for a change the file's
// folder as well. A reader goes on without it where there is no folder yet or
// the folder cannot be written: then nobody can change the file either.
int32_t OpenLock(bool bForChange)
{
    Bytes lockPath;
    lockPath.Append(s_store.path);
    lockPath.Append(".lock");
    int nError = OpenLockFile(lockPath.Terminate(), s_store.lock);
    if (nError == ENOENT && bForChange) {
        const int nFolder = MakeFolders(s_store.path.Chars());
        if (nFolder != 0)
            return ReportErrno("its folder cannot be made", nFolder);
        nError = OpenLockFile(lockPath.Chars(), s_store.lock);
    }
    if (nError == 0 || (!bForChange && (nError == ENOENT || nError == EACCES || nError == EROFS)))
        return CORE_ERROR_SUCCESS;
    if (nError == ELOOP)
        return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is a symbolic link; not followed");
    if (nError == NOT_A_REGULAR_FILE)
        return Report(CORE_ERROR_ACCESS_DENIED, "its lock file is not a regular file");
    return ReportErrno("its lock file cannot be made", nError);
}

int32_t Lock(bool bForChange)
{
    if (s_store.nLockFailure != CORE_ERROR_SUCCESS)
        return s_store.nLockFailure;  // said already in this attempt
    const int32_t nResult = OpenLock(bForChange);
    if (nResult != CORE_ERROR_SUCCESS || !s_store.lock.IsOpen())
        return nResult;
    const int nWait = WaitForLock(s_store.lock.Get(), s_nLockWaitMs);
    if (nWait == 0)
        return CORE_ERROR_SUCCESS;
    s_store.lock.Close();
    if (nWait != EWOULDBLOCK)
        return ReportErrno("cannot be locked", nWait);
    s_store.nLockFailure = CORE_ERROR_ACCESS_DENIED;
    return Report(CORE_ERROR_ACCESS_DENIED, "is locked by another process; gave up waiting");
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
    if (s_store.bLoaded && s_store.file.IsOpen() && IsSameVersion(st, s_store.st))
        return CORE_ERROR_SUCCESS;

    s_store.Forget();
    FileDescriptor file;
    const int nOpen = OpenRegularFile(AT_FDCWD, s_store.path.Chars(), file, &st);
    if (nOpen == NOT_A_REGULAR_FILE)
        return Report(CORE_ERROR_ACCESS_DENIED, "is not a regular file; not read");
    if (nOpen != 0)
        return ReportErrno("cannot be read", nOpen);
    Bytes contents;
    const int nRead = static_cast<size_t>(st.st_size) > REGISTRY_MAX_BYTES
                          ? EFBIG
                          : ReadAll(file.Get(), static_cast<size_t>(st.st_size), contents, REGISTRY_MAX_BYTES);
    if (nRead == EFBIG)
        return Report(CORE_ERROR_BADDB, "is larger than 64 MiB");
    if (nRead != 0)
        return Report(CORE_ERROR_READ_FAULT, "cannot be read", nRead);
    size_t nBadLine = 0;
    if (!ParseRegistry(contents.Chars(), contents.Size(), s_store.registry, &nBadLine)) {
        s_store.Forget();
        return Report(CORE_ERROR_BADDB, nBadLine != 0 ? "cannot be parsed" : "is not valid UTF-16", 0, nBadLine);
    }
    s_store.bLoaded = true;
    s_store.st = st;
    s_store.file.Reset(file.Release());
    return CORE_ERROR_SUCCESS;
}

// True when a process has the file read (open as s_store.file) open for
// writing now: a writer that rewrites it in place, in several writes, without
// taking the lock. The kernel refuses a read lease on such a file; one taken
// is given back at once. A writer opening the file in that instant breaks the
// lease: it waits only until the lease is given back, and the break is
// signalled with SIGURG, which is ignored by default; a process that handles
// SIGURG skips this check, as does a file system without leases: the version
// check alone then guards the change.
bool IsOpenForWriting()
{
    const int fd = s_store.file.Get();
    struct sigaction action;
    if (fd < 0 || sigaction(SIGURG, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0 ||
        action.sa_handler != SIG_DFL || fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

// Whether the file is still what was read: not replaced, not written since,
// not made when it was absent, and not open for writing by anyone else. A
// writer that does not take the lock may be halfway through the file; a new
// file renamed over it would take its place and the writer's remaining lines
// would go to the file that was replaced.
const char* WhyNotReplaceable()
{
    struct stat st;
    const bool bThere = stat(s_store.path.Chars(), &st) == 0;
    if (bThere != s_store.file.IsOpen() || (bThere && !IsSameVersion(st, s_store.st)))
        return "changed while it was being changed; nothing written";
    if (bThere && IsOpenForWriting())
        return "is being written by another program; nothing written";
    return nullptr;
}

// Writes the registry to "<file>.new", flushes it and renames it over the
// file, unless the file is no longer the one read (WhyNotReplaceable). Never a read-only file, a non-regular one or
// another user's (only root can give the new file the old one's owner).
int32_t Replace()
{
    const Bytes& path = s_store.path;
    struct stat stOld = {};
    const bool bOld = stat(path.Chars(), &stOld) == 0;
    if (!bOld && errno != ENOENT)
        return ReportErrno("cannot be written", errno);
    const char* pszRefused = !S_ISREG(stOld.st_mode)                       ? "is not a regular file; not changed"
                             : (stOld.st_mode & 0222) == 0                 ? "is read-only; not changed"
                             : geteuid() != 0 && stOld.st_uid != geteuid() ? "belongs to another user; not changed"
                                                                           : nullptr;
    if (bOld && pszRefused != nullptr)
        return Report(CORE_ERROR_ACCESS_DENIED, pszRefused);
    NewFile temp(path.Chars());
    if (temp.Error() != 0)
        return ReportErrno("cannot be written", temp.Error());
    const int fd = temp.Fd();
    if (!bOld)
        GiveToFolderOwner(fd, path.Chars());
    else if ((geteuid() == 0 && fchown(fd, stOld.st_uid, stOld.st_gid) != 0) || fchmod(fd, stOld.st_mode & 07777) != 0)
        return ReportErrno("cannot be written", errno);
    Bytes contents;
    EncodeRegistry(s_store.registry, contents);
    const int nWrite = WriteAll(fd, contents.Data(), contents.Size());
    if (nWrite != 0)
        return ReportErrno("cannot be written", nWrite);
    const int nFlush = temp.Flush();
    if (nFlush != 0)
        return ReportErrno("cannot be written", nFlush);
    if (const char* pszWhy = WhyNotReplaceable())
        return Report(CORE_ERROR_WRITE_FAULT, pszWhy);
    const int nCommit = temp.Commit(path.Chars());
    if (nCommit != 0)
        return ReportErrno("cannot be written", nCommit);
    // What is in memory is now the file. It is kept open for reading only,
    // as a file read is: a descriptor open for writing would count as a
    // writer at the next change (IsOpenForWriting). Should the file have
    // been replaced already, the next read reads it again.
    const FileDescriptor written(temp.Release());
    struct stat stWritten, stOpened;
    FileDescriptor reopened;
    if (fstat(written.Get(), &stWritten) == 0 && OpenRegularFile(AT_FDCWD, path.Chars(), reopened, &stOpened) == 0 &&
        IsSameVersion(stOpened, stWritten)) {
        s_store.file.Reset(reopened.Release());
        s_store.st = stWritten;
    } else {
        s_store.Forget();
    }
    return CORE_ERROR_SUCCESS;
}

}  // namespace

int32_t RegistryEnter(bool bForChange, RegistryText** ppRegistry)
{
    if (s_store.nUsers == 0) {
        Bytes previous(static_cast<Bytes&&>(s_store.path));
        int32_t nResult = FindPath();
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
    }
    ++s_store.nUsers;
    const int32_t nResult = RegistryRead(bForChange, ppRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        RegistryLeave();
    return nResult;
}

void RegistryLeave()
{
    if (s_store.nUsers > 0 && --s_store.nUsers == 0)
        s_store.lock.Close();  // releases the lock
}

void RegistrySetProgramName(const char* pszName)
{
    s_pszProgramName = pszName;
}

void RegistrySetLockWait(unsigned nMilliseconds)
{
    s_nLockWaitMs = nMilliseconds;
}

void RegistryEndAttempt()
{
    if (s_store.nUsers != 0)
        return;
    s_store.bReported = false;
    s_store.nLockFailure = CORE_ERROR_SUCCESS;
    // Reading a large file again costs less than keeping it: the free memory
    // goes back to the system, not only to the allocator.
    if (s_store.registry.text.Size() > REGISTRY_KEEP_BYTES) {
        s_store.Forget();
        malloc_trim(0);
    }
}

int32_t RegistryFilePath(Bytes& path)
{
    // While a key is open its path stays as it is.
    const int32_t nResult = s_store.nUsers == 0 ? FindPath() : CORE_ERROR_SUCCESS;
    path.Clear();
    path.Append(s_store.path);
    path.Terminate();
    return nResult;
}

int32_t RegistryRead(bool bForChange, RegistryText** ppRegistry)
{
    int32_t nResult = bForChange && !s_store.lock.IsOpen() ? Lock(true) : CORE_ERROR_SUCCESS;
    if (nResult == CORE_ERROR_SUCCESS)
        nResult = Refresh();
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
