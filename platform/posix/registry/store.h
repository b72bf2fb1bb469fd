// Where the registry file lives, how it is read and how it changes.
//
// The file is $PELLARIN_REGISTRY, else $XDG_CONFIG_HOME/pellarin/registry.reg,
// else $HOME/.config/pellarin/registry.reg. A symbolic link there is followed
// once, and the lock and the new file are made beside the file it points to,
// so the link stays a link.
//
// While any key is open the process holds an exclusive lock on
// "<file>.lock", so that a read and a write through one key cannot
// interleave with another process's change. The keys a process opens share
// its lock. A device library in the same process carries its own copy of
// this code and takes its own lock: the two never hold keys open at the
// same time. The lock is waited for at most REGISTRY_LOCK_WAIT_MS.
//
// A change writes the whole registry to "<file>.new" (made afresh, never
// through a link), flushes it, renames it over the file and flushes the
// folder, so a crash leaves the old file or the new one and never a torn
// one. The new file keeps the old one's mode and, for root, its owner. A file
// without write permission, a file of another user, a file that cannot be
// parsed, one larger than REGISTRY_MAX_BYTES and anything but a regular file
// are never rewritten.
//
// While a key is held, each operation checks that the file is still the one
// read (device, inode, size and times, with the file kept open so that its
// inode cannot pass to another) and reads it again otherwise, so a handle
// sees a file replaced behind it. Only a rewrite in place by another editor,
// to the same size within one tick of the file system's clock, could go
// unseen; every change of ours replaces the file.
//
// Every failure is said on standard error, once per attempt, naming the file
// and the reason, and marks the run as failed (CoreMarkRunFailed). An attempt
// lasts from the first operation until the last key is closed, or after a
// failed open until the caller's next close (of the null key, when it holds
// none): within it a lock wait that gave up is not waited out again. A run of
// the program is one attempt; a long-lived process makes one per event.
#pragma once

#include "platform/posix/registry/format.h"

const unsigned REGISTRY_LOCK_WAIT_MS = 5000;
const size_t REGISTRY_MAX_BYTES = 64u << 20;

// A key is being opened: takes part in the lock (for a change, creating the
// file's folder); RegistryRead then reads the file. Each successful call is
// matched by one RegistryLeave.
int32_t RegistryEnter(bool bForChange);
void RegistryLeave();
// A caller closed a key (or the null key): when none is held any more, the
// attempt ends.
void RegistryEndAttempt();
// The registry as the file holds it now (read again when another process
// changed it). Only while entered.
int32_t RegistryRead(RegistryFile** ppRegistry);
// As RegistryRead, for a change: takes the lock first if entering could not.
int32_t RegistryBeginChange(RegistryFile** ppRegistry);
// Writes the registry as changed in memory. On failure the change is
// forgotten and the next read sees the file as it is.
int32_t RegistryCommit();
