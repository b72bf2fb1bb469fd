// The registry file format: what it reads, what a change does to the text,
// and what it refuses.
#include <gtest/gtest.h>
#include <string>

#include "platform/posix/registry/format.h"
#include "tests/platform/registry_values.h"

namespace {

// Registry text is parsed into a RegistryText, changed through WriteValue or AddKey, and encoded
// again, and the resulting bytes are compared with the exact file expected. The helpers below wrap
// those calls so that tests can pass strings, with data held as raw bytes. Lookups ignore case,
// while the text keeps the spelling, comments and line ends it had. The last tests turn to input
// that has to be accepted as empty or refused with a line number.
const char kKey[] = "HKEY_CURRENT_USER\\ControlPanel\\BackLight";

// A failed parse marks the test as failed but does not stop it; the caller still gets the registry
// object back.
RegistryText Parsed(const std::string& file)
{
    RegistryText registry;
    EXPECT_TRUE(ParseRegistry(file.data(), file.size(), registry)) << file;
    return registry;
}

std::string FileOf(const RegistryText& registry)
{
    Bytes file;
    EncodeRegistry(registry, file);
    return std::string(file.Chars(), file.Size());
}

// True means the registry's text changed. Storing a value that is already there with the same type
// and data gives false.
bool Set(RegistryText& registry, const std::string& key, const std::string& name, uint32_t type,
         const std::string& data)
{
    return WriteValue(registry, key.data(), key.size(), name.data(), name.size(), type,
                      reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool SetDword(RegistryText& registry, const std::string& key, const std::string& name, uint32_t n)
{
    // The number's four bytes are taken in the machine's own order. On a little-endian machine 10
    // becomes 0a 00 00 00, which is the data of "dword:0000000a".
    return Set(registry, key, name, CORE_REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4));
}

// The value's type and data as "type:data", or "" when it has none.
std::string Get(const RegistryText& registry, const std::string& key, const std::string& name)
{
    // A value with empty data still yields its type and a colon, such as "3:", so it can't be
    // confused with a missing one, which yields "".
    const RegFound found = FindInRegistry(registry, key.data(), key.size(), name.data(), name.size());
    return found.bValue ? TypedData(found.dwType, found.data) : "";
}

struct TypedValue {
    uint32_t type;
    std::string data;
    std::string line;  // as written
};

TEST(RegFile, EveryValueTypeIsWrittenAsOneLineAndReadBackByteForByte)
{
    // Type 1 data is UTF-16LE. It is written in quotes only when that form gives back the same
    // bytes, so a missing terminator, a line break, an unpaired surrogate or an odd length falls
    // back to hex(1). For example, the units D83D DE00 form U+1F600 and are written as the UTF-8
    // bytes f0 9f 98 80. Likewise type 4 is a dword only with exactly four bytes.
    const TypedValue values[] = {
        {4, std::string("\x0a\0\0\0", 4), "dword:0000000a"},
        {4, std::string("\xff\xff\xff\xff", 4), "dword:ffffffff"},
        {4, std::string("\x01", 1), "hex(4):01"},
        {4, "", "hex(4):"},
        {1, std::string("a\0b\0\0\0", 6), "\"ab\""},
        {1, std::string("\"\0\\\0\0\0", 6), "\"\\\"\\\\\""},
        {1, std::string("\xe9\0\x3d\xd8\x00\xde\0\0", 8), "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {1, std::string("a\0", 2), "hex(1):61,00"},                      // no terminator of its own
        {1, std::string("a\0\n\0\0\0", 6), "hex(1):61,00,0a,00,00,00"},  // a line break
        {1, std::string("\0\xd8\0\0", 4), "hex(1):00,d8,00,00"},         // an unpaired surrogate
        {1, std::string("a", 1), "hex(1):61"},
        {3, std::string("\x01\x02\xff", 3), "hex:01,02,ff"},
        {3, "", "hex:"},
        {0, "", "hex(0):"},
        {2, std::string("%\0\0\0", 4), "hex(2):25,00,00,00"},
        {11, std::string("\1\0\0\0\0\0\0\0", 8), "hex(b):01,00,00,00,00,00,00,00"},
        {0xffffffffu, "x", "hex(ffffffff):78"},
    };
    for (const TypedValue& v : values) {
        RegistryText registry;
        ASSERT_TRUE(Set(registry, "HKEY_CURRENT_USER\\Test", "V", v.type, v.data));
        const std::string file = FileOf(registry);
        EXPECT_EQ(file, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Test]\n\"V\"=" + v.line + "\n\n");
        const RegistryText reread = Parsed(file);
        // Key and name are asked for in another case than they were written in, so this also
        // covers case-blind lookup.
        EXPECT_EQ(Get(reread, "hkey_current_user\\TEST", "v"), std::to_string(v.type) + ":" + v.data) << v.line;
        RegistryText same = Parsed(file);
        EXPECT_FALSE(Set(same, "HKEY_CURRENT_USER\\Test", "V", v.type, v.data)) << "storing it again changes nothing";
        EXPECT_EQ(FileOf(same), file);
    }
}

// A user's file: comments, blank lines, odd spacing, a key in two sections
// (in two cases), a value on continuation lines, a value given twice.
const std::string kUsersFile =
    "Windows Registry Editor Version 5.00\n"
    "; my settings\n"
    "\n"
    "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
    "  \"Brightness\" = dword:00000003   \n"
    "; the sensor\n"
    "\"LightDetectOn\"=dword:00000001\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Unrelated]\n"
    "\"Blob\"=hex:01,02,\\\n"
    "  0A,0b\n"
    "\n"
    "[hkey_current_user\\controlpanel\\backlight]\n"
    "\"MaxBrightness\"=dword:00000014\n"
    "\"brightness\"=dword:00000007\n"
    "; trailing comment\n"
    "\n";

struct Encoding {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    std::string (*encode)(const std::string& utf8);
};

const Encoding kEncodings[] = {
    {"UTF-8, LF", [](const std::string& text) { return text; }},
    {"UTF-8 with its mark, CRLF",
     [](const std::string& text) {
         std::string crlf = "\xef\xbb\xbf";
         for (char ch : text)
             crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         return crlf;
     }},
    {"UTF-16LE, CRLF",
     [](const std::string& text) {
         // Line ends are widened while the text is still UTF-8, so that CR and LF each go through
         // the conversion as characters of their own.
         std::string crlf;
         for (char ch : text)
             crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         return Utf16File(crlf);
     }},
    {"UTF-16LE, LF", [](const std::string& text) { return Utf16File(text); }},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is replaced, and case counts: "brightness" in lower case skips the
    // earlier "Brightness" line and hits the one in the second section. Callers edit the plain
    // text first and encode the result.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(RegFile, ASetChangesOneLineAndEveryOtherByteStays)
{
    for (const Encoding& encoding : kEncodings) {
        SCOPED_TRACE(encoding.name);
        const std::string file = encoding.encode(kUsersFile);
        RegistryText registry = Parsed(file);
        EXPECT_EQ(FileOf(registry), file) << "read and written unchanged";

        // The last line of a value given twice is the one read and changed.
        EXPECT_EQ(Get(registry, kKey, "BRIGHTNESS"), Dword(7));
        // The name is passed as "Brightness", yet the changed line keeps the file's own lower-case
        // spelling.
        ASSERT_TRUE(SetDword(registry, kKey, "Brightness", 9));
        EXPECT_EQ(FileOf(registry), encoding.encode(Replaced(kUsersFile, "\"brightness\"=dword:00000007",
                                                             "\"brightness\"=dword:00000009")));

        // A value on continuation lines becomes one line.
        RegistryText blob = Parsed(file);
        ASSERT_TRUE(Set(blob, "HKEY_LOCAL_MACHINE\\Unrelated", "Blob", CORE_REG_BINARY, "\x01"));
        EXPECT_EQ(FileOf(blob),
                  encoding.encode(Replaced(kUsersFile, "\"Blob\"=hex:01,02,\\\n  0A,0b", "\"Blob\"=hex:01")));

        // A new value goes after the last value of its key's last section.
        RegistryText added = Parsed(file);
        // The key's last section is the lower-case one, and the new line lands before its trailing
        // comment, not after it.
        ASSERT_TRUE(SetDword(added, kKey, "ACBrightness", 5));
        EXPECT_EQ(FileOf(added), encoding.encode(Replaced(kUsersFile, "\"brightness\"=dword:00000007\n",
                                                          "\"brightness\"=dword:00000007\n"
                                                          "\"ACBrightness\"=dword:00000005\n")));

        // A new key's section goes at the end of the file, after a blank line.
        RegistryText key = Parsed(file);
        ASSERT_TRUE(SetDword(key, "HKEY_CURRENT_USER\\New", "V", 1));
        // The user's file already ends in a blank line, so no second one is put before the new
        // section.
        EXPECT_EQ(FileOf(key), encoding.encode(kUsersFile + "[HKEY_CURRENT_USER\\New]\n\"V\"=dword:00000001\n\n"));
        bool parsed = false;
        EXPECT_EQ(ReadRegistryValues(FileOf(key), &parsed).size(), ReadRegistryValues(file, &parsed).size() + 2);
    }
}

TEST(RegFile, NewKeysAndValuesFitTheTextAroundThem)
{
    struct Case {
        const char* description;
        std::string before;
        std::string after;  // once Brightness of the key is set to 1
    };
    const std::string header = "Windows Registry Editor Version 5.00\n";
    // Two cases depend on how the text ends. Without a final line end, one is added to separate
    // the new value, and the result again has none at its end. After a lone CR only an LF is
    // added, and the resulting CRLF doubles as the blank line before the section.
    const Case cases[] = {
        {"an empty file", "", header + "\n[" + kKey + "]\n\"Brightness\"=dword:00000001\n\n"},
        {"only comments: the header first", "; mine\n",
         "; mine\n" + header + "\n[" + kKey + "]\n\"Brightness\"=dword:00000001\n\n"},
        {"no line end at the end", header + "\n[" + kKey + "]\n\"Other\"=dword:00000002",
         header + "\n[" + kKey + "]\n\"Other\"=dword:00000002\n\"Brightness\"=dword:00000001"},
        {"a lone CR ends the last line: made a CRLF", header + "\r",
         header + "\r\n[" + kKey + "]\n\"Brightness\"=dword:00000001\n\n"},
        {"a section without values", header + "[" + kKey + "]\n\n; next\n",
         header + "[" + kKey + "]\n\"Brightness\"=dword:00000001\n\n; next\n"},
        {"a root's own values", header + "\n[HKEY_CURRENT_USER]\n", ""},
    };
    for (const Case& c : cases) {
        RegistryText registry = Parsed(c.before);
        // An empty "after" marks the case that writes to the root key itself; its expected text is
        // the old text plus one line.
        if (c.after.empty()) {
            ASSERT_TRUE(SetDword(registry, "HKEY_CURRENT_USER", "Brightness", 1));
            EXPECT_EQ(FileOf(registry), c.before + "\"Brightness\"=dword:00000001\n") << c.description;
            continue;
        }
        ASSERT_TRUE(SetDword(registry, kKey, "Brightness", 1)) << c.description;
        EXPECT_EQ(FileOf(registry), c.after) << c.description;
        bool parsed = false;
        EXPECT_EQ(ReadRegistryValues(FileOf(registry), &parsed).at(LowerCase(kKey) + "|brightness"), Dword(1));
        EXPECT_TRUE(parsed) << c.description;
    }
    RegistryText registry;
    // The length is that of the key without a terminator: 17 for HKEY_CURRENT_USER, 1 for the
    // backslash and 1 for "A".
    EXPECT_TRUE(AddKey(registry, "HKEY_CURRENT_USER\\A", 19));
    EXPECT_FALSE(AddKey(registry, "hkey_current_user\\a", 19)) << "there already";
    EXPECT_EQ(FileOf(registry), header + "\n[HKEY_CURRENT_USER\\A]\n\n");
}

TEST(RegFile, ReadsWhatTheRegistryEditorWrites)
{
    const std::string text =
        "\xef\xbb\xbfREGEDIT4\r\n"
        "; exported\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
        "\"Brightness\"=dword:0000000A\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  0A,0b\r\n"
        "\"Later\"=dword:1\r\n"
        "@=\"unnamed\"\r\n"
        "\"quote\\\"back\\\\slash\"=dword:00000001\r\n"
        "\r\n"
        "[hkey_current_user\\controlpanel\\backlight]\r\n"
        "\"later\"=dword:00000002\r\n";
    const RegistryText registry = Parsed(text);
    EXPECT_EQ(Get(registry, kKey, "Brightness"), Dword(10));
    EXPECT_EQ(Get(registry, kKey, "Blob"), "3:" + std::string("\x01\x02\x0a\x0b"));
    // "Later" is 1 in the first section and 2 in the second, whose key and name differ only in
    // case; the later line wins.
    EXPECT_EQ(Get(registry, kKey, "LATER"), Dword(2));
    // A line starting with @ holds the value with the empty name. Its seven letters and the
    // terminator take 16 bytes in UTF-16.
    EXPECT_EQ(Get(registry, kKey, ""), "1:" + std::string("u\0n\0n\0a\0m\0e\0d\0\0\0", 16));
    EXPECT_EQ(Get(registry, kKey, "QUOTE\"BACK\\SLASH"), Dword(1));
    EXPECT_EQ(Get(registry, kKey, "Missing"), "");
    EXPECT_TRUE(FindInRegistry(registry, "HKEY_CURRENT_USER\\CONTROLPANEL\\BACKLIGHT", 40, nullptr, 0).bKey);
    // A parent key is not there merely because a key below it has a section.
    EXPECT_FALSE(FindInRegistry(registry, "HKEY_CURRENT_USER\\ControlPanel", 30, nullptr, 0).bKey);
}

TEST(RegFile, AnEmptyFileIsAnEmptyRegistry)
{
    // No header is demanded when there is nothing but line ends or a byte order mark.
    for (const std::string& empty : {std::string(), std::string("\n\n"), std::string("\xff\xfe", 2)}) {
        const RegistryText registry = Parsed(empty);
        EXPECT_FALSE(FindInRegistry(registry, kKey, sizeof(kKey) - 1, nullptr, 0).bKey);
    }
}

TEST(RegFile, RefusesWhatIsNotARegistryFileAndSaysWhere)
{
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const std::string key = header + "[HKEY_CURRENT_USER\\A]\n";
    const struct {
        std::string text;
        size_t line;
    } bad[] = {
        {"hello\n", 1},
        {"[HKEY_CURRENT_USER\\A]\n", 1},  // no header
        {header + "\"v\"=dword:1\n", 2},  // a value outside any key
        {header + "[HKEY_NOWHERE\\A]\n", 2},
        {header + "[HKEY_CURRENT_USER\\A\\\\B]\n", 2},
        {header + "[HKEY_CURRENT_USER\\A\\]\n", 2},
        {header + "[-HKEY_CURRENT_USER\\A]\n", 2},
        {header + "[HKEY_CURRENT_USER\\A\n", 2},
        {key + "\"v\"=-\n", 3},
        {key + "\"v\"=dword:123456789\n", 3},
        {key + "\"v\"=dword:xyz\n", 3},
        {key + "\"v\"=hex:1,2\n", 3},
        {key + "\"v\"=hex(4:01\n", 3},
        {key + "\n\"v\"=hex:01,\\\n", 4},  // continuation at the end
        {key + "\"v\"=\"open\n", 3},
        {key + "\"v\"=\"bad\\escape\"\n", 3},
        {key + "\"v\"=\"x\" trailing\n", 3},
        {key + "\"v\"=\"\xff\"\n", 3},  // not UTF-8
        {key + "\"v\"\n", 3},
        {key + "v=dword:1\n", 3},
        {key + "\"v\"=dword:1\n" + header, 4},    // a second header
        {std::string("\xff\xfe\x00\xd8", 4), 0},  // an unpaired surrogate
        {std::string("\xff\xfe\x41", 3), 0},      // half a unit
    };
    for (const auto& b : bad) {
        RegistryText registry;
        // No case expects 99, so a refusal that leaves the line number unset fails the comparison
        // below.
        size_t line = 99;
        EXPECT_FALSE(ParseRegistry(b.text.data(), b.text.size(), registry, &line)) << b.text;
        EXPECT_EQ(line, b.line) << b.text;
    }
}

}  // namespace
