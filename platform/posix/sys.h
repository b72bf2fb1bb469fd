// Linux system calls, made directly.
//
// Every C-library function that a run calls for the first time costs the
// dynamic loader a symbol lookup, about a thousand instructions (bench/run
// measures it), and a run of the program is short enough for that to be a
// large share of its work. The file operations below are each one system call
// that the C library only wraps, so they all go through the one syscall(2)
// entry point instead. Each answers as the C library's function of the same
// name does: -1 with errno set on failure. struct stat is the kernel's own on
// the 64-bit Linux targets this backend is built for.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

inline int SysOpenAt(int fdFolder, const char* pszPath, int nFlags, mode_t mode = 0)
{
    return static_cast<int>(syscall(SYS_openat, fdFolder, pszPath, nFlags, mode));
}
inline int SysOpen(const char* pszPath, int nFlags, mode_t mode = 0)
{
    return SysOpenAt(AT_FDCWD, pszPath, nFlags, mode);
}
inline int SysClose(int fd)
{
    return static_cast<int>(syscall(SYS_close, fd));
}
inline ssize_t SysRead(int fd, void* pv, size_t cb)
{
    return syscall(SYS_read, fd, pv, cb);
}
inline ssize_t SysWrite(int fd, const void* pv, size_t cb)
{
    return syscall(SYS_write, fd, pv, cb);
}
inline int SysStatAt(int fdFolder, const char* pszPath, struct stat* pst, int nFlags)
{
    return static_cast<int>(syscall(SYS_newfstatat, fdFolder, pszPath, pst, nFlags));
}
inline int SysStat(const char* pszPath, struct stat* pst)
{
    return SysStatAt(AT_FDCWD, pszPath, pst, 0);
}
inline int SysLstat(const char* pszPath, struct stat* pst)
{
    return SysStatAt(AT_FDCWD, pszPath, pst, AT_SYMLINK_NOFOLLOW);
}
inline int SysFstat(int fd, struct stat* pst)
{
    return SysStatAt(fd, "", pst, AT_EMPTY_PATH);
}
inline ssize_t SysReadlink(const char* pszPath, char* pch, size_t cb)
{
    return syscall(SYS_readlinkat, AT_FDCWD, pszPath, pch, cb);
}
inline int SysFlock(int fd, int nOperation)
{
    return static_cast<int>(syscall(SYS_flock, fd, nOperation));
}
inline int SysFsync(int fd)
{
    return static_cast<int>(syscall(SYS_fsync, fd));
}
inline int SysRename(const char* pszFrom, const char* pszTo)
{
    return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, pszFrom, AT_FDCWD, pszTo));
}
inline int SysUnlink(const char* pszPath)
{
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, pszPath, 0));
}
inline int SysMkdir(const char* pszPath, mode_t mode)
{
    return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, pszPath, mode));
}
inline int SysFchmod(int fd, mode_t mode)
{
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
inline int SysFchown(int fd, uid_t uid, gid_t gid)
{
    return static_cast<int>(syscall(SYS_fchown, fd, uid, gid));
}
inline uid_t SysGeteuid()
{
    return static_cast<uid_t>(syscall(SYS_geteuid));
}
// Folder entries as struct linux_dirent64 records.
inline ssize_t SysGetdents64(int fd, void* pv, size_t cb)
{
    return syscall(SYS_getdents64, fd, pv, cb);
}
