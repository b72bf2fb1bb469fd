// The registry operations over the registry file (platform/posix/regstore.h).
// A key handle remembers the key's full path; every operation reads the file
// afresh, so handles stay valid across other processes' changes.
#include <new>

#include "platform/core.h"
#include "platform/posix/regstore.h"
#include "platform/posix/utf.h"

// Allocated by NewKeyHandle with malloc and placement new, so it must be released through
// CoreRegCloseKey, not with delete.
struct CoreRegKeyObject {
    Bytes path;  // as stored in the file, root name first
};

// The result becomes the first part of a key path. A handle outside the five cases gives null,
// which BuildKeyPath turns into CORE_ERROR_INVALID_HANDLE.
static const char* RootName(CoreRegRoot hRoot)
{
    switch (hRoot) {
        case CORE_HKEY_CLASSES_ROOT:
            return "HKEY_CLASSES_ROOT";
        case CORE_HKEY_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case CORE_HKEY_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case CORE_HKEY_USERS:
            return "HKEY_USERS";
        case CORE_HKEY_CURRENT_CONFIG:
            return "HKEY_CURRENT_CONFIG";
        default:
            return nullptr;
    }
}

// "ROOT\sub\key" in UTF-8. The subkey must not begin or end with a
// backslash, hold an empty part or a line break.
static int32_t BuildKeyPath(CoreRegRoot hRoot, const char16_t* pszSubKey, Bytes& path)
{
    const char* pszRoot = RootName(hRoot);
    if (pszRoot == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    // The subkey is converted into its own buffer so that it can be checked before a backslash
    // joins it to the root.
    Bytes subKey;
    if (!path.Append(pszRoot) || !AppendUtf8(subKey, pszSubKey))
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    // Without a subkey the path stays the bare root name, with no backslash, and that is how
    // IsRootPath recognises it later.
    if (subKey.Size() == 0)
        return CORE_ERROR_SUCCESS;
    const char* pch = subKey.Chars();
    // Rejects "\a", "a\" and "a\\b" alike. The test for the last character comes before pch[i + 1]
    // is read, which keeps that read inside the text.
    for (size_t i = 0; i < subKey.Size(); ++i)
        if (pch[i] == '\\' && (i == 0 || i + 1 == subKey.Size() || pch[i + 1] == '\\'))
            return CORE_ERROR_INVALID_PARAMETER;
    if (!IsStorableName(pch, subKey.Size()))
        return CORE_ERROR_INVALID_PARAMETER;
    return path.Append('\\') && path.Append(subKey) ? CORE_ERROR_SUCCESS : CORE_ERROR_NOT_ENOUGH_MEMORY;
}

// Works because BuildKeyPath adds a backslash only in front of a subkey that is not empty.
static bool IsRootPath(const Bytes& path)
{
    return memchr(path.Data(), '\\', path.Size()) == nullptr;
}

// Copies the path into a new handle that the caller owns. *phKey is written only on success, so a
// failure leaves the caller's variable as it was.
static int32_t NewKeyHandle(const char* pchPath, size_t cbPath, CoreRegKey* phKey)
{
    void* pv = malloc(sizeof(CoreRegKeyObject));
    if (pv == nullptr)
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    CoreRegKeyObject* pKey = new (pv) CoreRegKeyObject();
    if (!pKey->path.Append(pchPath, cbPath)) {
        // The object is fully constructed by now, so closing it runs the destructor and frees the
        // block.
        CoreRegCloseKey(pKey);
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    }
    *phKey = pKey;
    return CORE_ERROR_SUCCESS;
}

// Adds the key and each missing parent, parents first.
static bool AddKeyWithParents(RegistryFile& registry, const Bytes& path)
{
    // The loop includes cb == path.Size() so that the whole path counts as the last part. For
    // HKEY_CURRENT_USER\A\B it stops at 17 (the root, skipped), 19 (...\A) and 21 (...\A\B).
    for (size_t cb = 0; cb <= path.Size(); ++cb) {
        if (cb < path.Size() && path.Chars()[cb] != '\\')
            continue;
        // A root gets no section here; CoreRegSetValueEx adds one when a value is first stored
        // directly under it.
        const bool bIsRoot = memchr(path.Data(), '\\', cb) == nullptr;
        if (bIsRoot || FindKey(registry, path.Chars(), cb) != nullptr)
            continue;
        // If the path can't be copied, the section just added stays behind incomplete. The caller
        // must then give up the change without committing it, as CoreRegCreateKeyEx does.
        RegKeySection* pKey = registry.keys.Add();
        if (pKey == nullptr || !pKey->path.Append(path.Chars(), cb))
            return false;
    }
    return true;
}

int32_t CoreRegOpenKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, CoreRegKey* phKey)
{
    if (phKey == nullptr)
        return CORE_ERROR_INVALID_PARAMETER;
    Bytes path;
    int32_t nResult = BuildKeyPath(hRoot, pszSubKey, path);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    // The file is read even when a root is asked for, so a read error is reported before any
    // handle is made.
    const RegistryFile* pRegistry = nullptr;
    nResult = ReadRegistry(&pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    // A root opens whether or not the file has a section for it.
    if (IsRootPath(path))
        return NewKeyHandle(path.Chars(), path.Size(), phKey);
    const RegKeySection* pKey = FindKey(*pRegistry, path.Chars(), path.Size());
    if (pKey == nullptr)
        return CORE_ERROR_FILE_NOT_FOUND;
    // The handle takes the path from the file, so it keeps the case the key was created with
    // rather than the caller's.
    return NewKeyHandle(pKey->path.Chars(), pKey->path.Size(), phKey);
}

int32_t CoreRegCreateKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, uint32_t /*dwReserved*/,
                           char16_t* /*pszClass*/, uint32_t /*dwOptions*/, uint32_t /*samDesired*/,
                           void* /*pSecurityAttributes*/, CoreRegKey* phKey, uint32_t* pdwDisposition)
{
    // Opening an existing key needs no lock and no write.
    int32_t nResult = CoreRegOpenKeyEx(hRoot, pszSubKey, phKey);
    // Every answer but "not found" is final, including the errors for a null phKey, a bad root or
    // a malformed subkey.
    if (nResult != CORE_ERROR_FILE_NOT_FOUND) {
        if (nResult == CORE_ERROR_SUCCESS && pdwDisposition != nullptr)
            *pdwDisposition = CORE_REG_OPENED_EXISTING_KEY;
        return nResult;
    }

    Bytes path;
    nResult = BuildKeyPath(hRoot, pszSubKey, path);
    RegistryChange change;
    // Begin runs only once the path is built, so a failure there starts no change.
    if (nResult == CORE_ERROR_SUCCESS)
        nResult = change.Begin();
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    // Another process may have created it meanwhile.
    uint32_t dwDisposition = CORE_REG_OPENED_EXISTING_KEY;
    if (FindKey(change.Registry(), path.Chars(), path.Size()) == nullptr) {
        if (!AddKeyWithParents(change.Registry(), path))
            return CORE_ERROR_NOT_ENOUGH_MEMORY;
        nResult = change.Commit();
        if (nResult != CORE_ERROR_SUCCESS)
            return nResult;
        // Set only after Commit has succeeded, so a new key is reported only once it has been
        // committed.
        dwDisposition = CORE_REG_CREATED_NEW_KEY;
    }
    // The key was either found or added above, which is why the result is used without a null
    // check. This relies on Commit leaving the registry in the change filled.
    const RegKeySection* pKey = FindKey(change.Registry(), path.Chars(), path.Size());
    nResult = NewKeyHandle(pKey->path.Chars(), pKey->path.Size(), phKey);
    if (nResult == CORE_ERROR_SUCCESS && pdwDisposition != nullptr)
        *pdwDisposition = dwDisposition;
    return nResult;
}

int32_t CoreRegQueryValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t* /*pdwReserved*/, uint32_t* pdwType,
                            uint8_t* pbData, uint32_t* pcbData)
{
    if (hKey == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    // A buffer without its size can't be filled within bounds. The reverse, a size without a
    // buffer, is a valid question for the length.
    if (pbData != nullptr && pcbData == nullptr)
        return CORE_ERROR_INVALID_PARAMETER;
    Bytes name;
    if (!AppendUtf8(name, pszValueName))
        return CORE_ERROR_NOT_ENOUGH_MEMORY;

    const RegistryFile* pRegistry = nullptr;
    const int32_t nResult = ReadRegistry(&pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    const RegKeySection* pKey = FindKey(*pRegistry, hKey->path.Chars(), hKey->path.Size());
    // A root without a section merely has no values, while any other key without one has gone
    // since the handle was opened.
    if (pKey == nullptr)
        return IsRootPath(hKey->path) ? CORE_ERROR_FILE_NOT_FOUND : CORE_ERROR_KEY_DELETED;
    const RegValue* pValue = FindValue(*pKey, name.Chars(), name.Size());
    if (pValue == nullptr)
        return CORE_ERROR_FILE_NOT_FOUND;

    const uint32_t cbStored = static_cast<uint32_t>(pValue->data.Size());
    // The type is answered before the data is looked at, so the caller gets it with
    // CORE_ERROR_MORE_DATA too.
    if (pdwType != nullptr)
        *pdwType = pValue->dwType;
    if (pbData == nullptr) {
        if (pcbData != nullptr)
            *pcbData = cbStored;
        return CORE_ERROR_SUCCESS;
    }
    // With 10 bytes stored and room for 4, the first 4 are copied, *pcbData becomes 10 and the
    // answer is CORE_ERROR_MORE_DATA. The caller can then retry with a buffer of that size.
    const uint32_t cbCopied = cbStored < *pcbData ? cbStored : *pcbData;
    if (cbCopied != 0)
        memcpy(pbData, pValue->data.Data(), cbCopied);
    *pcbData = cbStored;
    return cbCopied < cbStored ? CORE_ERROR_MORE_DATA : CORE_ERROR_SUCCESS;
}

int32_t CoreRegSetValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t /*dwReserved*/, uint32_t dwType,
                          const uint8_t* pbData, uint32_t cbData)
{
    if (hKey == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    if (pbData == nullptr && cbData != 0)
        return CORE_ERROR_INVALID_PARAMETER;
    Bytes name;
    if (!AppendUtf8(name, pszValueName))
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    // The name is written within a single line of the file, which a line break in it would split.
    if (!IsStorableName(name.Chars(), name.Size()))
        return CORE_ERROR_INVALID_PARAMETER;

    RegistryChange change;
    int32_t nResult = change.Begin();
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    // The key is looked up inside the change, not before it, so that the edit applies to the
    // registry that Commit works on.
    RegKeySection* pKey = FindKey(change.Registry(), hKey->path.Chars(), hKey->path.Size());
    if (pKey == nullptr && IsRootPath(hKey->path)) {
        // Values directly under a root live in the root's own section.
        pKey = change.Registry().keys.Add();
        if (pKey == nullptr || !pKey->path.Append(hKey->path))
            return CORE_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (pKey == nullptr)
        return CORE_ERROR_KEY_DELETED;

    // An existing value is changed in place and keeps the case of its stored name; only a new one
    // takes the caller's spelling.
    RegValue* pValue = FindValue(*pKey, name.Chars(), name.Size());
    if (pValue == nullptr) {
        pValue = pKey->values.Add();
        if (pValue == nullptr || !pValue->name.Append(name))
            return CORE_ERROR_NOT_ENOUGH_MEMORY;
    }
    pValue->dwType = dwType;
    // Append adds to what is there, so the old data has to go first.
    pValue->data.Clear();
    if (!pValue->data.Append(pbData, cbData))
        return CORE_ERROR_NOT_ENOUGH_MEMORY;
    return change.Commit();
}

int32_t CoreRegCloseKey(CoreRegKey hKey)
{
    if (hKey == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    // The destructor releases the path and must run before the block that holds it is freed. The
    // handle can't be used afterwards.
    hKey->~CoreRegKeyObject();
    free(hKey);
    return CORE_ERROR_SUCCESS;
}
