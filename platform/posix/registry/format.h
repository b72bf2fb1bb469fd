// The registry file: the registry editor's export format, kept as the text
// it is and changed one line at a time.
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
// The file is UTF-8, or UTF-16LE after its byte-order mark; it is held as
// UTF-8 and written back in its own encoding, so every byte that no change
// touches stays. Also read: a "REGEDIT4" header, comments (";"), blank lines,
// continuation lines ending in "\", hex in either case. Names match ignoring
// ASCII case; where a key or value repeats, its last line counts. A change
// replaces the value's last line; a new value goes after the last value (or
// the header) of its key's last section, a new key's section at the end. New
// lines end as the file's first line does.
#pragma once

#include "platform/core.h"
#include "platform/posix/buffer.h"

struct RegistryText {
    Bytes text;  // UTF-8, a UTF-8 byte-order mark included
    bool bUtf16 = false;
};

// One line of the text: a physical line, or a value's line with its
// continuation lines.
struct RegLine {
    enum Kind { kOther, kHeader, kSection, kValue, kBad } kind = kOther;  // kOther: blank or comment
    size_t nBegin = 0;                                                    // offsets in the text: where the line starts,
    size_t nEnd = 0;     // where its content ends (before its last line end)
    size_t nNext = 0;    // and where the next line starts
    size_t nNumber = 0;  // its first physical line, counting from 1
    // The section the line is in (a section's own path for kSection), null
    // before the first section. Points into the text.
    const char* pchSection = nullptr;
    size_t cbSection = 0;
    Bytes name;  // kValue: the name (empty for the unnamed value), type and data
    uint32_t dwType = CORE_REG_NONE;
    Bytes data;
};

// Reads the lines of UTF-8 text one after another; a line that breaks the
// format is kBad.
class RegLineReader {
public:
    RegLineReader(const char* pchText, size_t cbText) : m_pch(pchText), m_cb(cbText) {}
    // The next line; false at the end of the text.
    bool Next(RegLine& line);

private:
    const char* m_pch;
    size_t m_cb;
    size_t m_nPos = 0;
    size_t m_nLine = 0;
    bool m_bHeaderSeen = false;
    const char* m_pchSection = nullptr;
    size_t m_cbSection = 0;
    Bytes m_joined;  // a value's line with its continuation lines
};

// Takes a whole file, checking every line. False when it is not a registry
// file, with *pnBadLine the first wrong line (0 when the text is not valid
// UTF-16). An empty file is an empty registry.
bool ParseRegistry(const char* pchFile, size_t cbFile, RegistryText& registry, size_t* pnBadLine = nullptr);
// The file's bytes for the text, in its encoding.
void EncodeRegistry(const RegistryText& registry, Bytes& file);

// What the text holds for a key and, when pchName is not null, for one of
// its values (the last line of each counts).
struct RegFound {
    bool bHeader = false;  // the text has its header line
    bool bKey = false;
    size_t nInsert = 0;  // after the last value or header line of the key's last section
    bool bValue = false;
    size_t nBegin = 0, nEnd = 0;  // the value's last line, without its line end
    Bytes name;                   // as that line spells it
    uint32_t dwType = CORE_REG_NONE;
    Bytes data;
};
RegFound FindInRegistry(const RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName,
                        size_t cbName);
// Sets the value, adding the key's section when it has none. Answers whether
// the text changed (setting what is stored already changes nothing).
bool WriteValue(RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName,
                uint32_t dwType, const uint8_t* pbData, size_t cbData);
// Removes every line of the value from the key's sections, each with its
// line end, so that no earlier line of the same name counts afterwards.
// Answers whether the text changed (a missing value changes nothing).
bool DeleteValue(RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName);
// Adds an empty section for the key at the end when it has none; answers
// whether it did.
bool AddKey(RegistryText& registry, const char* pchPath, size_t cbPath);

// The name of a predefined root key, or null for any other handle.
const char* RegistryRootName(CoreRegRoot hRoot);
// A key's path: a known root name, then parts after single backslashes, none
// of them empty, all well-formed UTF-8 that can be written (IsStorableName).
bool IsValidKeyPath(const char* pchPath, size_t cbPath);
// True when the name can be written: no line breaks and no zero characters.
bool IsStorableName(const char* pchName, size_t cbName);
