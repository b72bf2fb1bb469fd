// Every key and value of a registry file as the store reads it, for the
// registry tests, the stress tests and the fuzz target.
#pragma once

#include <map>
#include <string>

#include "platform/posix/registry/format.h"

// "key" -> "(key)" and "key|value" -> "type:data", names in lower case, so
// that each key and value appears once whatever the case of its lines.
using RegistryValues = std::map<std::string, std::string>;

inline std::string LowerCase(std::string text)
{
    for (char& ch : text)
        ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    return text;
}

inline std::string TypedData(uint32_t type, const Bytes& data)
{
    return std::to_string(type) + ":" + std::string(data.Chars(), data.Size());
}

// A DWORD's "type:data", as TypedData spells it.
inline std::string Dword(uint32_t n)
{
    return "4:" + std::string(reinterpret_cast<const char*>(&n), 4);
}

// The values of a file (the last line of each counts); *parsed says whether
// it parsed at all.
inline RegistryValues ReadRegistryValues(const std::string& file, bool* parsed)
{
    RegistryText registry;
    RegistryValues values;
    *parsed = ParseRegistry(file.data(), file.size(), registry);
    if (!*parsed)
        return values;
    RegLineReader reader(registry.text.Chars(), registry.text.Size());
    RegLine line;
    while (reader.Next(line)) {
        const std::string key =
            LowerCase(std::string(line.pchSection != nullptr ? line.pchSection : "", line.cbSection));
        if (line.kind == RegLine::kSection)
            values[key] = "(key)";
        else if (line.kind == RegLine::kValue)
            values[key + "|" + LowerCase(std::string(line.name.Chars(), line.name.Size()))] =
                TypedData(line.dwType, line.data);
    }
    return values;
}

// UTF-8 text as UTF-16LE with its byte-order mark (ASCII only).
inline std::string Utf16File(const std::string& ascii)
{
    std::string out = "\xff\xfe";
    for (char ch : ascii) {
        out += ch;
        out += '\0';
    }
    return out;
}
