// The string class and the shared text services.
#include <gtest/gtest.h>
#include <string>

#include "platform/core.h"
#include "platform/cstring.h"
#include "platform/posix/args.h"

namespace {

// The tests check the string class, the conversion and comparison of wide text, and the command
// line built from argv. Text copies a CString by its stated length, not up to the terminator, so a
// wrong length shows up as a wrong text. The command line belongs to an object, and its text is
// available only while that object lives.
std::u16string Text(const CString& s)
{
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

TEST(CString, TrimsLowerCasesFindsAndTakesTails)
{
    // U+3000, the ideographic space, is trimmed like the ASCII blanks around it.
    CString s(u" \t\u3000-MiD\u00C9 \r\n");
    s.TrimLeft();
    EXPECT_EQ(Text(s), u"-MiD\u00C9 \r\n");
    s.TrimRight();
    EXPECT_EQ(Text(s), u"-MiD\u00C9");
    s.MakeLower();
    EXPECT_EQ(Text(s), u"-mid\u00C9") << "ASCII letters only";
    EXPECT_EQ(s.Find(u"-m"), 0);
    EXPECT_EQ(s.Find(u"id"), 2);
    EXPECT_EQ(s.Find(u"-t"), -1);
    // A pattern that starts like the text but runs past its end is not a match.
    EXPECT_EQ(s.Find(u"-mid\u00C9 longer"), -1);
    EXPECT_EQ(Text(s.Mid(2)), u"id\u00C9");
    // The text has 5 characters, so a start at the end or beyond it gives an empty string.
    EXPECT_EQ(Text(s.Mid(5)), u"");
    EXPECT_EQ(Text(s.Mid(9)), u"");
    EXPECT_EQ(Text(CString(u"-t42").Mid(2)), u"42");

    CString blanks(u"   ");
    blanks.TrimLeft();
    blanks.TrimRight();
    EXPECT_EQ(blanks.GetLength(), 0);
    EXPECT_EQ(*blanks.GetString(), u'\0');
}

TEST(CString, AssignsWidensAppendsAndCopies)
{
    CString s;
    EXPECT_EQ(s.GetLength(), 0);
    s = "-n\xe9";  // 8-bit text widens byte by byte
    EXPECT_EQ(Text(s), u"-n\u00e9");
    s += CString("\r\nx");
    EXPECT_EQ(Text(s), u"-n\u00e9\r\nx");
    // The source is the string being extended: its 6 characters must survive the growth, giving
    // 12.
    s += s;
    EXPECT_EQ(Text(s), u"-n\u00e9\r\nx-n\u00e9\r\nx");

    CString copy(s);
    // The right side is a part of the string being replaced. The copy taken before must keep its
    // 12 characters.
    s = s.Mid(3);
    EXPECT_EQ(Text(s), u"\r\nx-n\u00e9\r\nx");
    EXPECT_EQ(copy.GetLength(), 12);
    copy = copy;  // self-assignment keeps the text
    EXPECT_EQ(copy.GetLength(), 12);
    copy.Empty();
    EXPECT_EQ(Text(copy), u"");
    // The cast picks the 8-bit assignment; a null pointer empties the string.
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(CoreText, WideToBytesStaysInsideItsBuffer)
{
    char buffer[8];
    memset(buffer, 'X', sizeof(buffer));
    // The size includes the terminator, so 5 leaves room for four characters. The result does not
    // count the terminator, and a character outside ASCII becomes "?".
    EXPECT_EQ(CoreWideToBytes(buffer, u"12\u00e93", 5), 4u);
    EXPECT_STREQ(buffer, "12?3");
    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(CoreWideToBytes(buffer, u"123456789", 4), 3u);
    EXPECT_STREQ(buffer, "123");
    // With a size of 4 the terminator is at index 3, so index 4 must be untouched.
    EXPECT_EQ(buffer[4], 'X');
    EXPECT_EQ(CoreWideToBytes(buffer, u"", 1), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(CoreText, CompareAnswersZeroOnlyForEqualTexts)
{
    EXPECT_EQ(CoreCompareWide(u"-s", u"-s"), 0);
    EXPECT_NE(CoreCompareWide(u"-s", u"-s1"), 0);
    EXPECT_NE(CoreCompareWide(u"-s1", u"-s"), 0);
    EXPECT_NE(CoreCompareWide(u"-S", u"-s"), 0);
    EXPECT_EQ(CoreCompareWide(u"", u""), 0);
}

TEST(CommandLine, JoinsTheArgumentsAfterTheNameAndDecodesUtf8)
{
    struct Case {
        std::vector<const char*> argv;
        std::u16string expected;
    };
    // Arguments are joined by one space and keep their own blanks, so two empty ones give a single
    // space. A stray byte and a cut-off sequence each become one U+FFFD.
    const Case cases[] = {
        {{"pellarin"}, u""},
        {{"pellarin", "-max"}, u"-max"},
        {{"pellarin", "  -MID  "}, u"  -MID  "},
        {{"pellarin", "-t", "5"}, u"-t 5"},
        {{"pellarin", "", ""}, u" "},
        {{"pellarin", "caf\xc3\xa9", "\xf0\x9f\x98\x80"}, u"caf\u00e9 \U0001F600"},
        {{"pellarin", "bad\xff", "\xc3"}, u"bad\uFFFD \uFFFD"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* arg : c.argv)
            argv.push_back(const_cast<char*>(arg));
        {
            PosixCommandLine commandLine(static_cast<int>(argv.size()), argv.data());
            EXPECT_EQ(std::u16string(CoreGetCommandLine()), c.expected);
        }
        EXPECT_EQ(std::u16string(CoreGetCommandLine()), u"") << "nothing outlives the owner";
    }
}

}  // namespace
