// Changing a file that the user owns, in a folder that others may share: the
// path's links followed to the file they lead to, its folders made, a lock
// file waited for within a bound, and a new file written beside it and
// renamed over it.
#pragma once

#include "platform/posix/file.h"

// Follows links at the end of the path to what they lead to, which need not
// exist yet (a relative target is taken from the link's folder). Answers 0 or
// an errno (ELOOP after 40 links). The path is zero-terminated.
int FollowLinks(Bytes& path);
// The folder of the path's file ("." for a bare name), zero-terminated.
void FolderOf(const char* pszPath, Bytes& folder);
// Makes the folders of the path's file that are missing, each private to the
// user. Answers 0 or an errno.
int MakeFolders(const char* pszPath);
// What root makes in a user's folder goes to that folder's owner, as the
// user's own run would have made it. Should the change fail, the file stays
// root's: it still works for root, and the user is told that it cannot be
// changed.
void GiveToFolderOwner(int fd, const char* pszPath);

// Opens the lock file at the path, making it when absent; never through a
// link (ELOOP). Answers 0, an errno (ENOENT: its folder is missing), or
// NOT_A_REGULAR_FILE.
int OpenLockFile(const char* pszPath, FileDescriptor& lock);
// Waits for an exclusive lock on the open file, at most nWaitMs. Answers 0,
// an errno, or EWOULDBLOCK when the wait gave up.
int WaitForLock(int fd, unsigned nWaitMs);

// "<target>.new", made afresh and never through a link, and removed again
// unless Commit renamed it over the target. It is flushed before the rename,
// so a crash leaves the old file or the new one, never a torn one; the folder
// is not flushed, so a lost rename leaves the previous file, whole. Only the
// holder of the target's lock makes it: one found on creation was left by a
// change that was killed, and is replaced.
class NewFile {
public:
    explicit NewFile(const char* pszTarget);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // 0, or the errno of the failure to make the file.
    int Error() const { return m_nError; }
    int Fd() const { return m_file.Get(); }
    // Flushes the file to the disk, so that what follows (a last look at the
    // target, then Commit) takes no time. Answers 0 or an errno.
    int Flush();
    // Flushes the file to the disk unless Flush did, and renames it over the
    // target. Answers 0 or an errno.
    int Commit(const char* pszTarget);
    // After Commit: the descriptor of what is now the target.
    int Release() { return m_file.Release(); }

private:
    Bytes m_path;
    FileDescriptor m_file;
    int m_nError = 0;
    bool m_bFlushed = false;
    bool m_bRenamed = false;
};
