// The registry operations over the registry file (store.h). A key handle
// remembers the key's full path and takes part in the process's lock on the
// file from its opening to its closing.
#include "platform/posix/registry/api.h"

#include <new>

#include "platform/posix/registry/store.h"
#include "platform/posix/utf.h"

struct CoreRegKeyObject {
    Bytes path;  // as the caller named it, root name first
};

// Whether a key other than a root is missing, given what a scan for it
// found: a root is always there, its own values living in the root's section.
static bool IsMissing(const Bytes& path, const RegFound& found)
{
    return memchr(path.Data(), '\\', path.Size()) != nullptr && !found.bKey;
}

static bool IsMissing(const RegistryText& registry, const Bytes& path)
{
    return IsMissing(path, FindInRegistry(registry, path.Chars(), path.Size(), nullptr, 0));
}

// Opens the key, or creates it and each missing parent (parents first) when
// bCreate; answers the disposition. Only a path that is not in the registry
// yet needs checking against the key-path rule: every key there follows it.
static int32_t OpenKey(CoreRegRoot hRoot, const char16_t* pszSubKey, bool bCreate, CoreRegKey* phKey,
                       uint32_t* pdwDisposition)
{
    if (phKey == nullptr)
        return CORE_ERROR_INVALID_PARAMETER;
    if (RegistryRootName(hRoot) == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    Bytes path;  // "ROOT\sub\key" in UTF-8
    path.Append(RegistryRootName(hRoot));
    if (pszSubKey != nullptr && pszSubKey[0] != 0) {
        path.Append('\\');
        AppendUtf8(path, pszSubKey);
    }
    RegistryText* pRegistry = nullptr;
    int32_t nResult = RegistryEnter(bCreate, &pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;

    uint32_t dwDisposition = CORE_REG_OPENED_EXISTING_KEY;
    if (IsMissing(*pRegistry, path)) {
        dwDisposition = CORE_REG_CREATED_NEW_KEY;
        const char* pch = path.Chars();
        if (!IsValidKeyPath(pch, path.Size())) {
            nResult = CORE_ERROR_INVALID_PARAMETER;
        } else if (!bCreate) {
            nResult = CORE_ERROR_FILE_NOT_FOUND;
        } else {
            for (size_t cb = 0; cb <= path.Size(); ++cb)
                if ((cb == path.Size() || pch[cb] == '\\') && memchr(pch, '\\', cb) != nullptr)
                    AddKey(*pRegistry, pch, cb);
            nResult = RegistryCommit();
        }
    }
    if (nResult != CORE_ERROR_SUCCESS) {
        RegistryLeave();
        return nResult;
    }
    *phKey = new (PosixRealloc(nullptr, sizeof(CoreRegKeyObject))) CoreRegKeyObject();
    (*phKey)->path.Append(path);
    if (pdwDisposition != nullptr)
        *pdwDisposition = dwDisposition;
    return CORE_ERROR_SUCCESS;
}

int32_t CoreRegOpenKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, CoreRegKey* phKey)
{
    return OpenKey(hRoot, pszSubKey, false, phKey, nullptr);
}

int32_t CoreRegCreateKeyEx(CoreRegRoot hRoot, const char16_t* pszSubKey, uint32_t /*dwReserved*/,
                           char16_t* /*pszClass*/, uint32_t /*dwOptions*/, uint32_t /*samDesired*/,
                           void* /*pSecurityAttributes*/, CoreRegKey* phKey, uint32_t* pdwDisposition)
{
    return OpenKey(hRoot, pszSubKey, true, phKey, pdwDisposition);
}

// What a value operation does with the registry: reads a value, sets one
// (whose name must be one the file can hold), or deletes one.
enum class ValueUse { kQuery, kSet, kDelete };

// The opening every value operation shares: the handle checked, then the
// caller's other arguments (bArgumentsValid), the value's name converted
// into name, and the registry read, for a change with the key still there.
// Answers CORE_ERROR_SUCCESS with *ppRegistry set, or the operation's answer.
static int32_t BeginValueUse(CoreRegKey hKey, bool bArgumentsValid, const char16_t* pszValueName, ValueUse use,
                             Bytes& name, RegistryText** ppRegistry)
{
    if (hKey == nullptr)
        return CORE_ERROR_INVALID_HANDLE;
    if (!bArgumentsValid)
        return CORE_ERROR_INVALID_PARAMETER;
    AppendUtf8(name, pszValueName);
    if (use == ValueUse::kSet && !IsStorableName(name.Chars(), name.Size()))
        return CORE_ERROR_INVALID_PARAMETER;

    const int32_t nResult = RegistryRead(use != ValueUse::kQuery, ppRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    if (use != ValueUse::kQuery && IsMissing(**ppRegistry, hKey->path))
        return CORE_ERROR_KEY_DELETED;
    return CORE_ERROR_SUCCESS;
}

int32_t CoreRegQueryValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t* /*pdwReserved*/, uint32_t* pdwType,
                            uint8_t* pbData, uint32_t* pcbData)
{
    Bytes name;
    RegistryText* pRegistry = nullptr;
    const int32_t nResult =
        BeginValueUse(hKey, pbData == nullptr || pcbData != nullptr, pszValueName, ValueUse::kQuery, name, &pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    const RegFound found = FindInRegistry(*pRegistry, hKey->path.Chars(), hKey->path.Size(), name.Chars(), name.Size());
    if (!found.bValue)
        return IsMissing(hKey->path, found) ? CORE_ERROR_KEY_DELETED : CORE_ERROR_FILE_NOT_FOUND;
    const Bytes& stored = found.data;
    const uint32_t cbStored = static_cast<uint32_t>(stored.Size());
    const uint32_t cbCopied = pbData == nullptr ? 0 : cbStored < *pcbData ? cbStored : *pcbData;
    if (cbCopied != 0)
        memcpy(pbData, stored.Data(), cbCopied);
    if (pdwType != nullptr)
        *pdwType = found.dwType;
    if (pcbData != nullptr)
        *pcbData = cbStored;
    return cbCopied < cbStored && pbData != nullptr ? CORE_ERROR_MORE_DATA : CORE_ERROR_SUCCESS;
}

int32_t CoreRegSetValueEx(CoreRegKey hKey, const char16_t* pszValueName, uint32_t /*dwReserved*/, uint32_t dwType,
                          const uint8_t* pbData, uint32_t cbData)
{
    Bytes name;
    RegistryText* pRegistry = nullptr;
    const int32_t nResult =
        BeginValueUse(hKey, pbData != nullptr || cbData == 0, pszValueName, ValueUse::kSet, name, &pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    if (!WriteValue(*pRegistry, hKey->path.Chars(), hKey->path.Size(), name.Chars(), name.Size(), dwType, pbData,
                    cbData))
        return CORE_ERROR_SUCCESS;  // stored already: nothing to write
    return RegistryCommit();
}

int32_t CoreRegDeleteValue(CoreRegKey hKey, const char16_t* pszValueName)
{
    Bytes name;
    RegistryText* pRegistry = nullptr;
    const int32_t nResult = BeginValueUse(hKey, true, pszValueName, ValueUse::kDelete, name, &pRegistry);
    if (nResult != CORE_ERROR_SUCCESS)
        return nResult;
    if (!DeleteValue(*pRegistry, hKey->path.Chars(), hKey->path.Size(), name.Chars(), name.Size()))
        return CORE_ERROR_FILE_NOT_FOUND;
    return RegistryCommit();
}

int32_t CoreRegCloseKey(CoreRegKey hKey)
{
    if (hKey == nullptr) {
        RegistryEndAttempt();  // after a failed open: the next one waits and says afresh
        return CORE_ERROR_INVALID_HANDLE;
    }
    hKey->~CoreRegKeyObject();
    free(hKey);
    RegistryLeave();
    RegistryEndAttempt();
    return CORE_ERROR_SUCCESS;
}
