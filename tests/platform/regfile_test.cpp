// The registry file format: what it reads, what it writes, what it refuses.
#include <gtest/gtest.h>
#include <string>

#include "platform/posix/registry/format.h"

namespace {

std::string Serialize(const RegistryFile& registry)
{
    Bytes text;
    SerializeRegistry(registry, text);
    return std::string(text.Chars(), text.Size());
}

bool Parse(const std::string& text, RegistryFile& registry)
{
    return ParseRegistry(text.data(), text.size(), registry);
}

std::string DataOf(const RegValue& value)
{
    return std::string(value.data.Chars(), value.data.Size());
}

struct TypedValue {
    uint32_t type;
    std::string data;
    std::string line;  // as written
};

TEST(RegFile, EveryValueTypeRoundTripsByteForByte)
{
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
        RegistryFile registry;
        RegKeySection& key = FindOrAddKey(registry, "HKEY_CURRENT_USER\\Test", 22);
        RegValue& value = FindOrAddValue(key, "V", 1);
        value.dwType = v.type;
        value.data.Append(v.data.data(), v.data.size());

        const std::string text = Serialize(registry);
        EXPECT_EQ(text, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Test]\n\"V\"=" + v.line + "\n\n");

        RegistryFile reread;
        ASSERT_TRUE(Parse(text, reread)) << text;
        ASSERT_EQ(reread.keys.Count(), 1u);
        ASSERT_EQ(reread.keys[0].values.Count(), 1u);
        EXPECT_EQ(reread.keys[0].values[0].dwType, v.type) << v.line;
        EXPECT_EQ(DataOf(reread.keys[0].values[0]), v.data) << v.line;
        EXPECT_EQ(Serialize(reread), text);
    }
}

TEST(RegFile, NamesKeepTheirCaseAndEscapes)
{
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Mixed\\Case]\n"
        "@=\"unnamed\"\n"
        "\"quote\\\"back\\\\slash\"=dword:00000001\n\n"
        "[HKEY_LOCAL_MACHINE\\Empty]\n\n";
    RegistryFile registry;
    ASSERT_TRUE(Parse(text, registry));
    EXPECT_EQ(Serialize(registry), text);
    const char path[] = "hkey_current_user\\MIXED\\case";
    RegKeySection* key = FindKey(registry, path, sizeof(path) - 1);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key->path.Chars(), key->path.Size()), "HKEY_CURRENT_USER\\Mixed\\Case");
    EXPECT_NE(FindValue(*key, "", 0), nullptr);
    EXPECT_NE(FindValue(*key, "QUOTE\"BACK\\SLASH", 16), nullptr);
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
        "\r\n"
        "[hkey_current_user\\controlpanel\\backlight]\r\n"
        "\"later\"=dword:00000002\r\n";
    RegistryFile registry;
    ASSERT_TRUE(Parse(text, registry));
    // Written back with its byte-order mark and its line ends.
    EXPECT_EQ(Serialize(registry),
              "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n"
              "\"Brightness\"=dword:0000000a\r\n"
              "\"Blob\"=hex:01,02,0a,0b\r\n"
              "\"Later\"=dword:00000002\r\n\r\n");
}

TEST(RegFile, AnEmptyFileIsAnEmptyRegistry)
{
    RegistryFile registry;
    EXPECT_TRUE(Parse("", registry));
    EXPECT_TRUE(Parse("\n\n", registry));
    EXPECT_EQ(registry.keys.Count(), 0u);
}

TEST(RegFile, RefusesWhatIsNotARegistryFile)
{
    const char* const header = "Windows Registry Editor Version 5.00\n";
    const std::string bad[] = {
        "hello\n",
        "[HKEY_CURRENT_USER\\A]\n",               // no header
        std::string(header) + "\"v\"=dword:1\n",  // a value outside any key
        std::string(header) + "[HKEY_NOWHERE\\A]\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A\\\\B]\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A\\]\n",
        std::string(header) + "[-HKEY_CURRENT_USER\\A]\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=-\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:123456789\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:xyz\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=hex:1,2\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=hex(4:01\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\\\n",  // continuation at the end
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=\"open\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=\"bad\\escape\"\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=\"x\" trailing\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"=\"\xff\"\n",  // not UTF-8
        std::string(header) + "[HKEY_CURRENT_USER\\A]\n\"v\"\n",
        std::string(header) + "[HKEY_CURRENT_USER\\A]\nv=dword:1\n",
    };
    for (const std::string& text : bad) {
        RegistryFile registry;
        EXPECT_FALSE(Parse(text, registry)) << text;
    }
}

}  // namespace
