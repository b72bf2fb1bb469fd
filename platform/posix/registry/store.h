// Where the registry file lives, how it is read and how it changes.
//
// The file is $PELLARIN_REGISTRY, else $XDG_CONFIG_HOME/pellarin/registry.reg,
// else $HOME/.config/pellarin/registry.reg (the last two only when absolute),
// links followed (FollowLinks), so that the lock and the new file are made
// beside the file itself and a link stays a link. Only an absent path or a
// regular file is worked on.
//
// While any key is open the process holds the lock on "<file>.lock" (shared
// with the device library, which calls the program's core services), waited
// for at most REGISTRY_LOCK_WAIT_MS, so that a read and a write through one
// key cannot interleave with another process's change. A change that alters
// something is written to "<file>.new" and renamed over the file (NewFile);
// the new file keeps the old one's mode and, for root, its owner. A read-only
// file, another user's, an unparseable one, one larger than
// REGISTRY_MAX_BYTES and anything but a regular file are never rewritten.
// While a key is held, each operation checks that the file is still the one
// read (the file kept open, so that its inode cannot pass to another) and
// reads it again otherwise.
//
// Every failure is said on standard error, once per attempt, naming the file
// and the reason, and marks the run as failed (CoreMarkRunFailed). An attempt
// lasts until a key is closed with none left open (after a failed open, until
// the caller closes the null key); within it a lock wait that gave up is not
// waited out again.
#pragma once

#include "platform/posix/registry/format.h"

const unsigned REGISTRY_LOCK_WAIT_MS = 5000;
const size_t REGISTRY_MAX_BYTES = 64u << 20;
// A registry larger than this is not kept in memory between attempts: its
// text is freed, and the memory given back to the system, when the last key
// closes (a long-lived process would otherwise keep it resident).
const size_t REGISTRY_KEEP_BYTES = 1u << 20;

// The name that begins the store's lines on standard error ("pellarin" unless
// set): a process of its own, such as the companion, sets its own. The text
// is not copied and must outlive the process's use of the registry.
void RegistrySetProgramName(const char* pszName);
// How long the lock is waited for (REGISTRY_LOCK_WAIT_MS unless set): a
// process that must not stop for long, such as the companion, waits less and
// tries again at its next event.
void RegistrySetLockWait(unsigned nMilliseconds);

// A key is being opened: takes part in the lock (for a change, making the
// file's folder) and reads the registry as RegistryRead does. Each successful
// call is matched by one RegistryLeave.
int32_t RegistryEnter(bool bForChange, RegistryText** ppRegistry);
void RegistryLeave();
// A key (or the null key) was closed: with none left open, the attempt ends
// (and a large registry is let go: REGISTRY_KEEP_BYTES).
void RegistryEndAttempt();
// The registry file's path, links followed, for a process that watches it.
// Said on standard error when there is none, as a key's opening says it.
int32_t RegistryFilePath(Bytes& path);
// The registry as the file holds it now. For a change, takes the lock first
// when entering could not.
int32_t RegistryRead(bool bForChange, RegistryText** ppRegistry);
// Writes the registry as changed in memory. On failure the change is
// forgotten and the next read sees the file as it is.
int32_t RegistryCommit();
