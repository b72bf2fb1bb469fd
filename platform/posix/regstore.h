// Where the registry file lives and how it changes.
//
// The file is $PELLARIN_REGISTRY, else $XDG_CONFIG_HOME/pellarin/registry.reg,
// else $HOME/.config/pellarin/registry.reg. Reads take it as it is; a change
// is a read-modify-write under an exclusive lock on "<file>.lock", written
// to a new file in the same folder, flushed, and renamed over the old one, so
// a crash leaves the old file or the new one and never a torn one. A file
// that cannot be parsed is never rewritten.
#pragma once

#include "platform/posix/regfile.h"

// The registry as it is now, for reading only; a missing file is an empty
// registry. Answers a CORE_ERROR_* code and, on success, a registry that stays
// valid until the next call. The last file read is kept while it is unchanged
// (same file, size and modification time), so reading one value after another
// parses the file once. Every change replaces the file, so a change shows as a
// new file; only a file rewritten in place to the same size within one tick of
// the file system's clock could go unseen by a reader, and then for a moment.
// Changes always read the file afresh under the lock.
int32_t ReadRegistry(const RegistryFile** ppRegistry);

// One change: Begin locks and loads, Commit writes atomically, and the lock
// is released when the object goes.
class RegistryChange {
public:
    RegistryChange() = default;
    ~RegistryChange();
    RegistryChange(const RegistryChange&) = delete;
    RegistryChange& operator=(const RegistryChange&) = delete;

    int32_t Begin();
    RegistryFile& Registry() { return m_registry; }
    int32_t Commit();

private:
    Bytes m_path;  // zero-terminated
    int m_fdLock = -1;
    RegistryFile m_registry;
};
