/*
 * Reads and edits a registry file as text held in memory, without building a tree of keys and
 * values. ParseRegistry brings the file into UTF-8 and checks it up to the first bad line, and
 * EncodeRegistry turns the text back into the file's own encoding. Lookups scan the text from the
 * start with RegLineReader, which gives each line's byte offsets and the section it belongs to.
 * Edits splice single lines at those offsets and leave the other lines as they were. A splice
 * moves all that follows it, so offsets from one scan serve for one edit only.
 */
#include "platform/posix/registry/format.h"

#include <stdio.h>

#include "platform/posix/utf.h"

// Used both to recognise a header and to write one in AppendSection.
static const char s_szHeader5[] = "Windows Registry Editor Version 5.00";
static const char s_achUtf8Mark[] = "\xEF\xBB\xBF";

// The predefined root keys by their handle's offset from the first.
static const char* const s_apszRoots[] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS", "", "HKEY_CURRENT_CONFIG"};

namespace {

// Bytes outside A to Z pass unchanged, among them the bytes of multi-byte UTF-8 characters, so
// only ASCII letters match across case.
char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Equal ignoring ASCII case.
bool NamesEqual(const char* pchLeft, size_t cbLeft, const char* pchRight, size_t cbRight)
{
    size_t i = 0;
    while (i < cbLeft && i < cbRight && FoldCase(pchLeft[i]) == FoldCase(pchRight[i]))
        ++i;
    // Both sides must be used up; otherwise a name would match a longer one that begins with it.
    return i == cbLeft && i == cbRight;
}

// A piece of the text being parsed.
struct Span {
    // Points into text owned elsewhere, with no zero at the end, so every read has to be checked
    // against cb first.
    const char* p;
    size_t cb;

    bool StartsWith(const char* psz) const { return cb >= strlen(psz) && memcmp(p, psz, strlen(psz)) == 0; }
    bool Equals(const char* psz) const { return cb == strlen(psz) && StartsWith(psz); }
    // Skips the text when the span starts with it; answers whether it did.
    bool Take(const char* psz)
    {
        const bool bTaken = StartsWith(psz);
        if (bTaken)
            Skip(strlen(psz));
        return bTaken;
    }
    // n must not exceed cb, since the subtraction would wrap to a huge length.
    void Skip(size_t n)
    {
        p += n;
        cb -= n;
    }
    void Trim()
    {
        while (cb > 0 && (p[0] == ' ' || p[0] == '\t'))
            Skip(1);
        while (cb > 0 && (p[cb - 1] == ' ' || p[cb - 1] == '\t'))
            --cb;
    }
};

// Answers -1 for a character that is not a hex digit; callers test for that before they shift or
// combine the result.
int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    ch = FoldCase(ch);
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

// 1 to 8 hex digits.
bool ParseHexNumber(Span s, uint32_t& n)
{
    n = 0;
    for (size_t i = 0; i < s.cb; ++i) {
        if (HexDigit(s.p[i]) < 0)
            return false;
        n = n << 4 | static_cast<uint32_t>(HexDigit(s.p[i]));
    }
    // The length is checked last. More than 8 digits push the upper ones out of n, but the answer
    // is then false and n must not be used. "0000000a" gives 10.
    return s.cb > 0 && s.cb <= 8;
}

// "01,02,ff" (blanks allowed around bytes, a trailing comma tolerated).
bool ParseHexBytes(Span s, Bytes& data)
{
    // "01, ff," gives the two bytes 01 and ff, and an empty span gives none and succeeds, which
    // lets empty data be read back. On failure, data may already hold the bytes before the bad
    // one.
    for (s.Trim(); s.cb > 0; s.Trim()) {
        if (s.cb < 2 || HexDigit(s.p[0]) < 0 || HexDigit(s.p[1]) < 0)
            return false;
        data.Append(static_cast<char>(HexDigit(s.p[0]) << 4 | HexDigit(s.p[1])));
        s.Skip(2);
        s.Trim();
        if (s.cb > 0 && s.p[0] != ',')
            return false;
        if (s.cb > 0)
            s.Skip(1);
    }
    return true;
}

// A quoted text with \\ and \" escapes; s is left after the closing quote.
bool ParseQuoted(Span& s, Bytes& text)
{
    if (s.cb == 0 || s.p[0] != '"')
        return false;
    // An escape is handled by skipping the backslash and appending what follows, so an escaped
    // quote can't end the loop. In the text a\"b the bytes a, " and b are appended.
    for (s.Skip(1); s.cb > 0 && s.p[0] != '"'; s.Skip(1)) {
        if (s.p[0] == '\\') {
            if (s.cb < 2 || (s.p[1] != '\\' && s.p[1] != '"'))
                return false;
            s.Skip(1);
        }
        text.Append(s.p[0]);
    }
    // The text ran out before a closing quote.
    if (s.cb == 0)
        return false;
    s.Skip(1);
    // The check is made on the text without its escapes, which is what callers receive.
    return IsValidUtf8(text.Chars(), text.Size());
}

// "name"=data or @=data.
bool ParseValueLine(Span s, RegLine& line)
{
    // The same RegLine is reused from line to line, and FindInRegistry swaps older contents into
    // it, so both buffers have to be emptied first.
    line.name.Clear();
    line.data.Clear();
    if (!s.Take("@") && !ParseQuoted(s, line.name))
        return false;
    s.Trim();
    if (!s.Take("="))
        return false;
    s.Trim();
    if (s.cb > 0 && s.p[0] == '"') {
        Bytes text;
        const char16_t chEnd = 0;
        line.dwType = CORE_REG_SZ;
        if (!ParseQuoted(s, text))
            return false;
        // The file omits the terminating zero, so it is added here: "text" becomes 8 bytes of
        // characters and 2 of zero, 10 in all.
        AppendUtf16(line.data, text.Chars(), text.Size());
        line.data.Append(&chEnd, sizeof(chEnd));
        s.Trim();
        // Anything but blanks after the closing quote makes the line bad.
        return s.cb == 0;
    }
    if (s.Take("dword:")) {
        uint32_t dw = 0;
        const bool bParsed = ParseHexNumber(s, dw);
        line.dwType = CORE_REG_DWORD;
        // The four bytes are stored even if the number was malformed; the answer tells whether
        // they count.
        CorePackDword(line.data.Grow(sizeof(uint32_t)), dw);
        return bParsed;
    }
    if (s.Take("hex:")) {
        line.dwType = CORE_REG_BINARY;
        return ParseHexBytes(s, line.data);
    }
    if (!s.Take("hex("))
        return false;
    const char* pchClose = static_cast<const char*>(memchr(s.p, ')', s.cb));
    // For "b):01,00" the type is the 1 character before the parenthesis, the colon is at index 2
    // and the bytes start at index 3. Without a closing parenthesis cchType is the whole length,
    // so the next test fails before anything past the end is read.
    const size_t cchType = pchClose != nullptr ? pchClose - s.p : s.cb;
    if (cchType + 1 >= s.cb || s.p[cchType + 1] != ':' || !ParseHexNumber(Span{s.p, cchType}, line.dwType))
        return false;
    return ParseHexBytes(Span{s.p + cchType + 2, s.cb - cchType - 2}, line.data);
}

}  // namespace

const char* RegistryRootName(CoreRegRoot hRoot)
{
    // A handle below the first one wraps to a very large index and fails the range check. The
    // empty entry in the table stands for an offset without a root and also gives null.
    const size_t i = hRoot - CORE_HKEY_CLASSES_ROOT;
    return i < sizeof(s_apszRoots) / sizeof(s_apszRoots[0]) && s_apszRoots[i][0] != 0 ? s_apszRoots[i] : nullptr;
}

bool IsStorableName(const char* pchName, size_t cbName)
{
    // A line break would split the line that holds the name.
    return memchr(pchName, '\n', cbName) == nullptr && memchr(pchName, '\r', cbName) == nullptr &&
           memchr(pchName, 0, cbName) == nullptr;
}

bool IsValidKeyPath(const char* pchPath, size_t cbPath)
{
    const char* pchSlash = static_cast<const char*>(memchr(pchPath, '\\', cbPath));
    const size_t cbRoot = pchSlash != nullptr ? pchSlash - pchPath : cbPath;
    bool bKnownRoot = false;
    // The empty table entry can't match, because an empty root part is ruled out first. The root
    // is compared without regard to case.
    for (const char* pszRoot : s_apszRoots)
        bKnownRoot = bKnownRoot || (cbRoot != 0 && NamesEqual(pchPath, cbRoot, pszRoot, strlen(pszRoot)));
    // Starts at the first backslash and refuses an empty part: both "HKEY_USERS\" and
    // "HKEY_USERS\\a" fail, while "HKEY_USERS" alone passes.
    for (size_t i = cbRoot; i < cbPath; ++i)
        if (pchPath[i] == '\\' && (i + 1 == cbPath || pchPath[i + 1] == '\\'))
            return false;
    return bKnownRoot && IsStorableName(pchPath, cbPath) && IsValidUtf8(pchPath, cbPath);
}

bool RegLineReader::Next(RegLine& line)
{
    // The mark stays in the text, so that a UTF-8 file is written back with it; the reader merely
    // starts 3 bytes further on.
    if (m_nPos == 0 && Span{m_pch, m_cb}.StartsWith(s_achUtf8Mark))
        m_nPos = 3;
    if (m_nPos >= m_cb)
        return false;
    line.kind = RegLine::kOther;
    line.nBegin = m_nPos;
    // Counts physical lines from 1. A value with continuation lines has the number of its first
    // line.
    line.nNumber = m_nLine + 1;
    // One physical line after another, for a value with continuation lines.
    Span content;
    m_joined.Clear();
    for (;;) {
        const char* pchNewline = static_cast<const char*>(memchr(m_pch + m_nPos, '\n', m_cb - m_nPos));
        // nEnd is where the visible line stops and nNext where the following one starts. For
        // "a\r\n" at offset 0 they become 1 and 3, once the CR is taken off below.
        line.nEnd = pchNewline != nullptr ? pchNewline - m_pch : m_cb;
        line.nNext = pchNewline != nullptr ? line.nEnd + 1 : m_cb;
        // The comparison with m_nPos keeps an empty line from looking at a byte of the line before
        // it.
        if (line.nEnd > m_nPos && m_pch[line.nEnd - 1] == '\r')
            --line.nEnd;
        content = Span{m_pch + m_nPos, line.nEnd - m_nPos};
        content.Trim();
        m_nPos = line.nNext;
        ++m_nLine;
        // Only a line that starts like a value can be continued, so a comment or section ending in
        // a backslash stands alone. Once m_joined holds something, whatever follows belongs to
        // that value.
        const bool bValue = m_joined.Size() != 0 || (content.cb > 0 && (content.p[0] == '"' || content.p[0] == '@'));
        if (!bValue || !m_bHeaderSeen || content.cb == 0 || content.p[content.cb - 1] != '\\')
            break;
        // The first piece has at least its opening character and the backslash, so m_joined is
        // never empty after this; the tests of its size depend on that.
        m_joined.Append(content.p, content.cb - 1);
        if (m_nPos >= m_cb) {
            line.kind = RegLine::kBad;  // a continuation at the end of the text
            return true;
        }
    }
    if (m_joined.Size() != 0) {
        // The last piece has no backslash to drop. From here content points into m_joined, which
        // is cleared by the next call, while nBegin and nEnd still span all the physical lines.
        m_joined.Append(content.p, content.cb);
        content = Span{m_joined.Chars(), m_joined.Size()};
    }

    line.pchSection = m_pchSection;
    line.cbSection = m_cbSection;
    if (content.cb == 0 || content.p[0] == ';')
        return true;
    // The first line that is neither blank nor a comment has to be the header.
    if (!m_bHeaderSeen) {
        m_bHeaderSeen = true;
        line.kind = content.Equals(s_szHeader5) || content.Equals("REGEDIT4") ? RegLine::kHeader : RegLine::kBad;
    } else if (content.p[0] == '[') {
        // "[ROOT\sub\key]", content being trimmed: nothing after the "]".
        const bool bSection = content.cb >= 2 && content.p[content.cb - 1] == ']' && content.p[1] != '-' &&
                              IsValidKeyPath(content.p + 1, content.cb - 2);
        line.kind = bSection ? RegLine::kSection : RegLine::kBad;
        // Section lines are not joined, so this points into the text itself and stays valid for
        // the value lines that follow, as long as the text is not changed.
        m_pchSection = line.pchSection = content.p + 1;
        m_cbSection = line.cbSection = bSection ? content.cb - 2 : 0;
    } else {
        // A value ahead of the first section belongs to no key and is bad.
        const bool bValue = m_pchSection != nullptr && (content.p[0] == '"' || content.p[0] == '@');
        line.kind = bValue && ParseValueLine(content, line) ? RegLine::kValue : RegLine::kBad;
    }
    return true;
}

bool ParseRegistry(const char* pchFile, size_t cbFile, RegistryText& registry, size_t* pnBadLine)
{
    size_t nBadLine = 0;
    registry.text.Clear();
    // The two-byte mark decides the encoding, and bUtf16 remembers it for EncodeRegistry. The mark
    // itself is left out of the text.
    registry.bUtf16 = cbFile >= 2 && memcmp(pchFile, "\xFF\xFE", 2) == 0;
    if (!registry.bUtf16) {
        registry.text.Append(pchFile, cbFile);
    } else if (!AppendUtf8FromUtf16Le(registry.text, pchFile + 2, cbFile - 2)) {  // held as UTF-8
        if (pnBadLine != nullptr)
            *pnBadLine = 0;
        return false;
    }
    RegLineReader reader(registry.text.Chars(), registry.text.Size());
    RegLine line;
    // Stops at the first bad line. A file without lines passes as an empty registry.
    while (nBadLine == 0 && reader.Next(line))
        nBadLine = line.kind == RegLine::kBad ? line.nNumber : 0;
    if (pnBadLine != nullptr && nBadLine != 0)
        *pnBadLine = nBadLine;
    return nBadLine == 0;
}

void EncodeRegistry(const RegistryText& registry, Bytes& file)
{
    if (!registry.bUtf16) {
        file.Append(registry.text);
        return;
    }
    // Puts back the mark that ParseRegistry left out.
    file.Append("\xFF\xFE");
    AppendUtf16Le(file, registry.text.Chars(), registry.text.Size());
}

namespace {

void AppendQuoted(Bytes& out, const char* pch, size_t cb)
{
    out.Append('"');
    for (size_t i = 0; i < cb; ++i) {
        // These are the two characters that ParseQuoted accepts after a backslash.
        if (pch[i] == '\\' || pch[i] == '"')
            out.Append('\\');
        out.Append(pch[i]);
    }
    out.Append('"');
}

// "name"=data, without a line end. Type 1 data is written as text only when
// it reads back byte for byte: one terminating zero, no other zero, no
// control characters, no unpaired surrogates.
void FormatValueLine(const Bytes& name, uint32_t dwType, const uint8_t* pbData, size_t cbData, Bytes& line)
{
    if (name.Size() != 0)
        AppendQuoted(line, name.Chars(), name.Size());
    else
        line.Append('@');
    char sz[32];
    // Type 4 data of another length falls through to the hex(4) form, as the dword form holds
    // exactly four bytes.
    if (dwType == CORE_REG_DWORD && cbData == sizeof(uint32_t)) {
        snprintf(sz, sizeof(sz), "=dword:%08x", CoreUnpackDword(pbData));
        line.Append(sz);
        return;
    }
    if (dwType == CORE_REG_SZ && cbData % sizeof(char16_t) == 0 && cbData != 0) {
        Bytes units;  // aligned for char16_t
        units.Append(pbData, cbData);
        const char16_t* pch = reinterpret_cast<const char16_t*>(units.Data());
        // Counts the units before the last one, which must be the zero. "Hi" is 6 bytes, so cch is
        // 2 and pch[2] is tested.
        const size_t cch = cbData / sizeof(char16_t) - 1;
        bool bPlain = pch[cch] == 0 && IsWellFormedUtf16(pch, cch);
        // The lower limit also rules out a zero inside the text and line breaks. Such data is
        // written as hex(1) instead.
        for (size_t i = 0; i < cch; ++i)
            bPlain = bPlain && pch[i] >= 0x20 && pch[i] != 0x7F;
        if (bPlain) {
            Bytes text;
            AppendUtf8(text, pch, cch);
            line.Append('=');
            AppendQuoted(line, text.Chars(), text.Size());
            return;
        }
    }
    if (dwType == CORE_REG_BINARY)
        line.Append("=hex:");
    else
        line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), "=hex(%x):", dwType)));
    // With no data nothing follows the colon, which ParseHexBytes reads back as zero bytes.
    for (size_t i = 0; i < cbData; ++i)
        line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), i == 0 ? "%02x" : ",%02x", pbData[i])));
}

// Replaces cbRemove bytes at nAt with the given ones.
void Splice(Bytes& text, size_t nAt, size_t cbRemove, const Bytes& insert)
{
    Bytes result;
    // The range to remove must lie within the text, or the sizes here and below would wrap.
    result.Reserve(text.Size() - cbRemove + insert.Size());
    result.Append(text.Data(), nAt);
    result.Append(insert);
    result.Append(text.Data() + nAt + cbRemove, text.Size() - nAt - cbRemove);
    text.Swap(result);
}

// Inserts a line at the start of a line, or at the end of the text, ending it
// as the file's first line ends (CRLF in a UTF-16 file without one, as the
// registry editor writes). After a last line without a line end the new line
// gets none either; a lone CR that ends the text is made a CRLF.
void InsertLine(RegistryText& registry, size_t nAt, const char* pch, size_t cb)
{
    const char* pchText = registry.text.Chars();
    const char* pchNewline = static_cast<const char*>(memchr(pchText, '\n', registry.text.Size()));
    const bool bCrlf = pchNewline != nullptr ? pchNewline > pchText && pchNewline[-1] == '\r' : registry.bUtf16;
    // An empty text counts as ending in a line end, so the first line inserted gets an end of its
    // own.
    const char chLast = nAt > 0 ? pchText[nAt - 1] : '\n';
    // Inserting x at the end of "a\nb" adds "\nx"; at the end of "a\nb\n" it adds "x\n".
    const bool bAfterUnended = nAt == registry.text.Size() && chLast != '\n';
    Bytes insert;
    if (bAfterUnended)
        insert.Append(chLast == '\r' ? "\n" : bCrlf ? "\r\n" : "\n");
    insert.Append(pch, cb);
    if (!bAfterUnended)
        insert.Append(bCrlf ? "\r\n" : "\n");
    Splice(registry.text, nAt, 0, insert);
}

// A new section for the key at the end, between blank lines as the registry
// editor writes it, the header first in a text without one. Answers where its
// values go.
size_t AppendSection(RegistryText& registry, bool bHeader, const char* pchPath, size_t cbPath)
{
    if (!bHeader)
        InsertLine(registry, registry.text.Size(), s_szHeader5, sizeof(s_szHeader5) - 1);
    const char* pch = registry.text.Chars();
    const size_t cb = registry.text.Size();
    // True when the text already ends in an empty line, that is in LF LF, LF CR LF or the like, so
    // no second one is added.
    const bool bEndsBlank = cb >= 2 && pch[cb - 1] == '\n' &&
                            (pch[cb - 2] == '\n' || (cb >= 3 && pch[cb - 2] == '\r' && pch[cb - 3] == '\n'));
    if (!bEndsBlank)
        InsertLine(registry, cb, "", 0);
    Bytes section;
    section.Append('[');
    section.Append(pchPath, cbPath);
    section.Append(']');
    InsertLine(registry, registry.text.Size(), section.Chars(), section.Size());
    // Taken before the closing blank line is added, so that values go between the section line and
    // that blank line.
    const size_t nValues = registry.text.Size();
    InsertLine(registry, nValues, "", 0);
    return nValues;
}

}  // namespace

RegFound FindInRegistry(const RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName,
                        size_t cbName)
{
    RegFound found;
    RegLineReader reader(registry.text.Chars(), registry.text.Size());
    RegLine line;
    // Scanning stops at a bad line, so nothing after it is found.
    while (reader.Next(line) && line.kind != RegLine::kBad) {
        found.bHeader = found.bHeader || line.kind == RegLine::kHeader;
        if ((line.kind != RegLine::kSection && line.kind != RegLine::kValue) ||
            !NamesEqual(line.pchSection, line.cbSection, pchPath, cbPath))
            continue;
        found.bKey = true;
        // Moves on with each section or value line of the key, ending just after the last of them.
        // Blank lines and comments don't move it, so a new value lands directly below the existing
        // ones.
        found.nInsert = line.nNext;
        // A null pchName asks about the key alone. The scan goes on after a match, so if a value
        // occurs twice the last one counts.
        if (line.kind == RegLine::kValue && pchName != nullptr &&
            NamesEqual(line.name.Chars(), line.name.Size(), pchName, cbName)) {
            found.bValue = true;
            found.nBegin = line.nBegin;
            found.nEnd = line.nEnd;
            found.dwType = line.dwType;
            found.name.Swap(line.name);
            found.data.Swap(line.data);
        }
    }
    return found;
}

bool AddKey(RegistryText& registry, const char* pchPath, size_t cbPath)
{
    const RegFound found = FindInRegistry(registry, pchPath, cbPath, nullptr, 0);
    if (!found.bKey)
        AppendSection(registry, found.bHeader, pchPath, cbPath);
    // Answers whether a section was added; a key that exists is left alone.
    return !found.bKey;
}

bool WriteValue(RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName,
                uint32_t dwType, const uint8_t* pbData, size_t cbData)
{
    RegFound found = FindInRegistry(registry, pchPath, cbPath, pchName, cbName);
    // Equal type and data leave the text untouched, and the answer false lets the caller skip the
    // commit.
    if (found.bValue && found.dwType == dwType && found.data.Size() == cbData &&
        (cbData == 0 || memcmp(found.data.Data(), pbData, cbData) == 0))
        return false;
    if (!found.bValue)
        found.name.Append(pchName, cbName);  // else the name keeps the case it has in the file
    Bytes line;
    FormatValueLine(found.name, dwType, pbData, cbData, line);
    // Replaces the value with all its continuation lines but keeps the line end, which lies beyond
    // nEnd.
    if (found.bValue)
        Splice(registry.text, found.nBegin, found.nEnd - found.nBegin, line);
    else
        InsertLine(registry, found.bKey ? found.nInsert : AppendSection(registry, found.bHeader, pchPath, cbPath),
                   line.Chars(), line.Size());
    return true;
}

bool DeleteValue(RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName)
{
    bool bChanged = false;
    for (;;) {
        // Each pass removes the last remaining occurrence. The scan has to be repeated because the
        // splice has shifted the offsets, and it ends when no occurrence is left.
        const RegFound found = FindInRegistry(registry, pchPath, cbPath, pchName, cbName);
        if (!found.bValue)
            return bChanged;
        // The line goes with its own line end; a last line without one
        // leaves the line end before it, which ends the line above.
        const char* pch = registry.text.Chars();
        // nEnd lies before the line end, so the CR and the LF are stepped over one at a time, each
        // only if it is there.
        size_t nNext = found.nEnd;
        if (nNext < registry.text.Size() && pch[nNext] == '\r')
            ++nNext;
        if (nNext < registry.text.Size() && pch[nNext] == '\n')
            ++nNext;
        Splice(registry.text, found.nBegin, nNext - found.nBegin, Bytes());
        bChanged = true;
    }
}
