/*
 * Finds the registry file through the environment and serves it along two separate paths.
 * ReadRegistry takes no lock: it compares the file on disk with the single entry in s_cache,
 * parses only on a mismatch, and hands out a pointer into that entry. RegistryChange bypasses the
 * cache: Begin creates the folders, takes the lock, clears leftovers and loads a private copy; the
 * caller edits that copy, and Commit serializes it and lets ReplaceFile swap it in. Failed system
 * calls reach the caller as CORE_ERROR_* codes through ErrorFromErrno.
 */
#include "platform/posix/regstore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <new>

#include "platform/core.h"
#include "platform/posix/file.h"

static const char s_szFileName[] = "/pellarin/registry.reg";

// Codes without a case of their own become nDefault, so the caller says whether it was reading or
// writing. Where a missing file is acceptable, callers test for ENOENT before coming here.
static int32_t ErrorFromErrno(int nErrno, int32_t nDefault)
{
    switch (nErrno) {
        case EACCES:
        case EPERM:
        case EROFS:
            return CORE_ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return CORE_ERROR_DISK_FULL;
        case ENOMEM:
            return CORE_ERROR_NOT_ENOUGH_MEMORY;
        case ENOENT:
        case ENOTDIR:
            return CORE_ERROR_PATH_NOT_FOUND;
        default:
            return nDefault;
    }
}

static bool IsSet(const char* psz)
{
    // A variable that is set but empty counts as unset, so the search moves on to the next one.
    return psz != nullptr && *psz != 0;
}

// The file's path, zero-terminated.
static int32_t ResolvePath(Bytes& path)
{
    // Only the variables that decide are read.
    bool bOk;
    const char* pszExplicit = getenv("PELLARIN_REGISTRY");
    if (IsSet(pszExplicit)) {
        bOk = path.Append(pszExplicit);
    } else {
        const char* pszConfig = getenv("XDG_CONFIG_HOME");
        // The XDG convention requires an absolute path; a relative value is ignored and HOME
        // decides. PELLARIN_REGISTRY above is taken as it stands, relative or not.
        if (IsSet(pszConfig) && pszConfig[0] == '/') {
            bOk = path.Append(pszConfig) && path.Append(s_szFileName);
        } else {
            const char* pszHome = getenv("HOME");
            if (!IsSet(pszHome))
                return CORE_ERROR_PATH_NOT_FOUND;
            bOk = path.Append(pszHome) && path.Append("/.config") && path.Append(s_szFileName);
        }
    }
    return bOk && path.Terminate() ? CORE_ERROR_SUCCESS : CORE_ERROR_NOT_ENOUGH_MEMORY;
}

// Length of the folder part of the path, without its last slash.
static size_t FolderLength(const Bytes& path)
{
    size_t cb = path.Size();
    while (cb > 0 && path.Chars()[cb - 1] != '/')
        --cb;
    // A file directly under the root keeps the slash as its folder: "/a" gives 1. "/x/a" gives 2,
    // and a bare "a" gives 0, which callers must treat as the current folder.
    return cb > 1 ? cb - 1 : cb;
}

// Creates the folder and its missing parents, each private to the user.
static int32_t CreateFolders(const Bytes& path)
{
    Bytes folder;
    const size_t cbFolder = FolderLength(path);
    if (!folder.Append(path.Chars(), cbFolder) || !folder.Terminate())
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    char* psz = reinterpret_cast<char*>(folder.Data());
    // Cuts the path at each slash in turn and creates that prefix: "/x/y" makes "/x" at i = 2,
    // then "/x/y" at i = 4, where the terminator ends it. Starting at 1 skips the leading slash of
    // an absolute path, and an empty folder part creates nothing.
    for (size_t i = 1; i <= cbFolder; ++i) {
        if (i < cbFolder && psz[i] != '/')
            continue;
        const char chSaved = psz[i];
        psz[i] = 0;
        // EEXIST is the usual answer for the upper folders, so it lets the loop go on to the next
        // level.
        if (mkdir(psz, 0700) != 0 && errno != EEXIST)
            return ErrorFromErrno(errno, CORE_ERROR_WRITE_FAULT);
        psz[i] = chSaved;
    }
    return CORE_ERROR_SUCCESS;
}

static int32_t ParseText(const Bytes& text, RegistryFile& registry)
{
    return ParseRegistry(text.Chars(), text.Size(), registry) ? CORE_ERROR_SUCCESS : CORE_ERROR_BADDB;
}

// Reads without consulting or filling s_cache. A missing file succeeds and leaves the registry as
// it was passed in, which for a new RegistryChange is empty.
static int32_t LoadFrom(const Bytes& path, RegistryFile& registry)
{
    Bytes text;
    const int nErrno = ReadWholeFile(path.Chars(), text);
    if (nErrno == ENOENT)
        return CORE_ERROR_SUCCESS;
    if (nErrno != 0)
        return ErrorFromErrno(nErrno, CORE_ERROR_READ_FAULT);
    return ParseText(text, registry);
}

namespace {

// The last registry file read, and what identifies its contents.
struct ReadCache {
    Bytes path;
    bool bValid = false;
    bool bExists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime = {};
    timespec ctime = {};
    RegistryFile registry;

    // A null pst means that no file exists now; it matches only an entry that recorded the same
    // absence, so a missing file is cached too. The change time is compared as well because a
    // program can set the modification time back, but not that one directly.
    bool Matches(const Bytes& other, const struct stat* pst) const
    {
        if (!bValid || other.Size() != path.Size() ||
            (path.Size() != 0 && memcmp(other.Data(), path.Data(), path.Size()) != 0))
            return false;
        if (pst == nullptr)
            return !bExists;
        return bExists && pst->st_dev == dev && pst->st_ino == ino && pst->st_size == size &&
               pst->st_mtim.tv_sec == mtime.tv_sec && pst->st_mtim.tv_nsec == mtime.tv_nsec &&
               pst->st_ctim.tv_sec == ctime.tv_sec && pst->st_ctim.tv_nsec == ctime.tv_nsec;
    }
};

ReadCache s_cache;

}  // namespace

int32_t ReadRegistry(const RegistryFile** ppRegistry)
{
    Bytes path;
    int32_t nResult = ResolvePath(path);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;

    // The file is opened first and then examined through its descriptor. The identity stored in
    // the cache therefore belongs to the very file that is read, even if a change renames a new
    // one over the path in between.
    FileDescriptor file(open(path.Chars(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!file.IsOpen() && errno != ENOENT)
        return ErrorFromErrno(errno, CORE_ERROR_READ_FAULT);
    if (file.IsOpen() && fstat(file.Get(), &st) != 0)
        return ErrorFromErrno(errno, CORE_ERROR_READ_FAULT);
    const struct stat* pst = file.IsOpen() ? &st : nullptr;
    if (!s_cache.Matches(path, pst)) {
        // Rebuilding the entry in place frees the old registry and clears bValid before anything
        // new is read. This is the moment when a pointer from an earlier call loses its contents;
        // a matching call leaves them alone.
        s_cache.~ReadCache();
        new (&s_cache) ReadCache();
        if (pst != nullptr) {
            Bytes text;
            const int nErrno = ReadAll(file.Get(), text);
            if (nErrno != 0)
                return ErrorFromErrno(nErrno, CORE_ERROR_READ_FAULT);
            nResult = ParseText(text, s_cache.registry);
            if (nResult != CORE_ERROR_SUCCESS) {
                // The parser writes straight into the cached registry, so whatever it stored
                // before failing is thrown away.
                s_cache.~ReadCache();
                new (&s_cache) ReadCache();
                return nResult;
            }
            s_cache.bExists = true;
            s_cache.dev = st.st_dev;
            s_cache.ino = st.st_ino;
            s_cache.size = st.st_size;
            s_cache.mtime = st.st_mtim;
            s_cache.ctime = st.st_ctim;
        }
        if (!s_cache.path.Append(path))
            return CORE_ERROR_NOT_ENOUGH_MEMORY;
        // Set last, once the contents, identity and path are all in place. A return before this
        // point leaves an entry that cannot match, and the next call reads again.
        s_cache.bValid = true;
    }
    *ppRegistry = &s_cache.registry;
    return CORE_ERROR_SUCCESS;
}

RegistryChange::~RegistryChange()
{
    if (m_fdLock >= 0)
        close(m_fdLock);  // releases the lock
}

// A change that was killed between writing its new file and renaming it
// leaves "<file>.XXXXXX" behind. Only the holder of the lock writes such a
// file, so under the lock every one found is stale.
static void RemoveStaleFiles(const Bytes& path)
{
    const size_t cbFolder = FolderLength(path);
    Bytes folder;
    // Clearing leftovers is a courtesy: when memory runs out or the folder cannot be opened, the
    // change simply goes on without it.
    if (!folder.Append(cbFolder != 0 ? path.Chars() : ".", cbFolder != 0 ? cbFolder : 1) || !folder.Terminate())
        return;
    const char* pszBase = path.Chars() + (cbFolder != 0 ? cbFolder + 1 : 0);
    const size_t cchBase = strlen(pszBase);
    DirectoryStream dir(folder.Chars());
    if (dir.Get() == nullptr)
        return;
    while (const dirent* pEntry = readdir(dir.Get())) {
        const char* pszName = pEntry->d_name;
        // The suffix is a dot and six characters, so for "registry.reg" (12) only names of 19
        // characters qualify. "registry.reg.lock" has 17 and is passed over.
        if (strlen(pszName) != cchBase + 7 || strncmp(pszName, pszBase, cchBase) != 0 || pszName[cchBase] != '.')
            continue;
        bool bTemporary = true;
        for (size_t i = cchBase + 1; i < cchBase + 7; ++i) {
            const char ch = pszName[i];
            bTemporary =
                bTemporary && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'));
        }
        if (bTemporary)
            unlinkat(dirfd(dir.Get()), pszName, 0);
    }
}

int32_t RegistryChange::Begin()
{
    int32_t nResult = ResolvePath(m_path);
    // The folders must exist before the lock file can be created in them.
    if (nResult == CORE_ERROR_SUCCESS)
        nResult = CreateFolders(m_path);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;

    Bytes lockPath;
    if (!lockPath.Append(m_path.Chars(), m_path.Size()) || !lockPath.Append(".lock") || !lockPath.Terminate())
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    // The lock sits on a file of its own because Commit replaces the registry file: a lock on that
    // would stay with the old inode, and a newcomer would lock the new one at the same time.
    m_fdLock = open(lockPath.Chars(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fdLock < 0)
        return ErrorFromErrno(errno, CORE_ERROR_WRITE_FAULT);
    // Blocks until the other holder lets go; a signal that interrupts the wait only restarts it.
    while (flock(m_fdLock, LOCK_EX) != 0)
        if (errno != EINTR)
            return ErrorFromErrno(errno, CORE_ERROR_WRITE_FAULT);
    RemoveStaleFiles(m_path);
    // Loading comes after locking, so the copy includes the last change committed by another
    // process and does not undo it.
    return LoadFrom(m_path, m_registry);
}

// Writes the text to a new file beside the old one and renames it over.
static int32_t ReplaceFile(const Bytes& path, const Bytes& text)
{
    Bytes tempPath;
    if (!tempPath.Append(path.Chars(), path.Size()) || !tempPath.Append(".XXXXXX") || !tempPath.Terminate())
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    char* pszTemp = reinterpret_cast<char*>(tempPath.Data());
    FileDescriptor file(mkostemp(pszTemp, O_CLOEXEC));  // mode 0600
    if (!file.IsOpen())
        return ErrorFromErrno(errno, CORE_ERROR_WRITE_FAULT);

    // An existing file keeps its permissions.
    struct stat st;
    // Holds the first error. Each later step runs only while it is 0, and keeping the value here
    // protects it from the unlink below, which may alter errno.
    int nErrno = 0;
    if (stat(path.Chars(), &st) == 0 && fchmod(file.Get(), st.st_mode & 07777) != 0)
        nErrno = errno;
    if (nErrno == 0)
        nErrno = WriteAll(file.Get(), text.Data(), text.Size());
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on a file whose contents were not yet written.
    if (nErrno == 0 && fsync(file.Get()) != 0)
        nErrno = errno;
    if (nErrno == 0 && !file.Close())
        nErrno = errno;
    if (nErrno == 0 && rename(pszTemp, path.Chars()) != 0)
        nErrno = errno;
    if (nErrno != 0) {
        unlink(pszTemp);
        return ErrorFromErrno(nErrno, CORE_ERROR_WRITE_FAULT);
    }

    // Make the rename itself durable.
    Bytes folder;
    // The new file is already in place by now, so a failure to flush the folder does not fail the
    // change.
    if (folder.Append(path.Chars(), FolderLength(path)) && folder.Terminate()) {
        FileDescriptor dir(open(folder.Size() != 0 ? folder.Chars() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.IsOpen())
            fsync(dir.Get());
    }
    return CORE_ERROR_SUCCESS;
}

// The whole text is built in memory first, so running out of memory there leaves the file
// untouched. The lock stays held afterwards, until the object is destroyed.
int32_t RegistryChange::Commit()
{
    if (m_fdLock < 0)
        return CORE_ERROR_INVALID_HANDLE;
    Bytes text;
    if (!SerializeRegistry(m_registry, text))
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    return ReplaceFile(m_path, text);
}
