// The registry file: the registry editor's export format, in UTF-8.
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
// Reading also accepts a "REGEDIT4" header, a byte-order mark, comments
// (";"), blank lines, CRLF line ends, continuation lines ending in "\" and
// upper- or lower-case hex. Key and value names match case-insensitively (in
// ASCII) and keep the case they were created with.
#pragma once

#include "platform/posix/buffer.h"

struct RegValue {
    Bytes name;  // UTF-8; empty for the unnamed value
    uint32_t dwType = 0;
    Bytes data;
};

struct RegKeySection {
    Bytes path;  // UTF-8, root name first: HKEY_CURRENT_USER\ControlPanel
    Array<RegValue> values;
};

struct RegistryFile {
    Array<RegKeySection> keys;  // in file order
};

// Parses a whole file. Answers false when the text is not a registry file;
// an empty file is an empty registry.
bool ParseRegistry(const char* pchText, size_t cb, RegistryFile& registry);
// Writes the registry in the format above; answers false when memory runs out.
bool SerializeRegistry(const RegistryFile& registry, Bytes& text);

// True when the two names are equal ignoring ASCII case.
bool NamesEqual(const char* pchLeft, size_t cbLeft, const char* pchRight, size_t cbRight);
RegKeySection* FindKey(RegistryFile& registry, const char* pchPath, size_t cbPath);
const RegKeySection* FindKey(const RegistryFile& registry, const char* pchPath, size_t cbPath);
RegValue* FindValue(RegKeySection& key, const char* pchName, size_t cbName);
const RegValue* FindValue(const RegKeySection& key, const char* pchName, size_t cbName);
// True when the name can be written: no line breaks and no zero characters.
bool IsStorableName(const char* pchName, size_t cbName);
