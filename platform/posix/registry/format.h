// The registry file: the registry editor's export format.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\ControlPanel\BackLight]
//   "Brightness"=dword:0000000a        type 4, exactly four bytes
//   "Name"="text"                      type 1, well-formed text ending in one zero
//   "Blob"=hex:01,02                   type 3
//   "Other"=hex(b):01,00,00,00,00,00,00,00   every other type or length
//   @="unnamed value"
//
// The text is UTF-8, or UTF-16LE after its byte-order mark (what the
// registry editor itself exports); a file is written back in the encoding,
// byte-order mark and line ends (LF or CRLF) it was read in. Reading also
// accepts a "REGEDIT4" header, comments (";"), blank lines, continuation
// lines ending in "\" and upper- or lower-case hex. Key and value names match
// case-insensitively (in ASCII) and keep the case they were created with.
#pragma once

#include "platform/core.h"
#include "platform/posix/buffer.h"
#include "platform/posix/registry/name_index.h"

enum class RegEncoding { kUtf8, kUtf8WithMark, kUtf16 };

struct RegValue {
    Bytes name;  // UTF-8; empty for the unnamed value
    uint32_t dwType = CORE_REG_NONE;
    Bytes data;
};

struct RegKeySection {
    Bytes path;  // UTF-8, root name first: HKEY_CURRENT_USER\ControlPanel
    Array<RegValue> values;
    NameIndex valueIndex;
};

struct RegistryFile {
    Array<RegKeySection> keys;  // in file order
    NameIndex keyIndex;
    RegEncoding encoding = RegEncoding::kUtf8;
    bool bCrlf = false;
};

// Parses a whole file. Answers false when it is not a registry file, and then
// sets *pnBadLine to the first line that is wrong (0 when the text is not
// valid UTF-16). An empty file is an empty registry.
bool ParseRegistry(const char* pchText, size_t cb, RegistryFile& registry, size_t* pnBadLine = nullptr);
// Writes the registry in the format above.
void SerializeRegistry(const RegistryFile& registry, Bytes& text);

const RegKeySection* FindKey(const RegistryFile& registry, const char* pchPath, size_t cbPath);
RegKeySection* FindKey(RegistryFile& registry, const char* pchPath, size_t cbPath);
const RegValue* FindValue(const RegKeySection& key, const char* pchName, size_t cbName);
// The key or value with that name, added empty when it is absent.
RegKeySection& FindOrAddKey(RegistryFile& registry, const char* pchPath, size_t cbPath);
RegValue& FindOrAddValue(RegKeySection& key, const char* pchName, size_t cbName);

// The name of a predefined root key, or null for any other handle.
const char* RegistryRootName(CoreRegRoot hRoot);
// A key's path: a known root name, then parts after single backslashes, none
// of them empty, all well-formed UTF-8 that can be written (IsStorableName).
bool IsValidKeyPath(const char* pchPath, size_t cbPath);
// True when the name can be written: no line breaks and no zero characters.
bool IsStorableName(const char* pchName, size_t cbName);
