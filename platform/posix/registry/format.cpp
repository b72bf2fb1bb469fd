#include "platform/posix/registry/format.h"

#include <stdio.h>

#include "platform/posix/utf.h"

static const char s_szHeader5[] = "Windows Registry Editor Version 5.00";
static const char s_szHeader4[] = "REGEDIT4";
static const char s_achUtf8Mark[] = "\xEF\xBB\xBF";
static const char s_achUtf16Mark[] = "\xFF\xFE";

static const struct {
    CoreRegRoot hRoot;
    const char* pszName;
} s_aRoots[] = {
    {CORE_HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {CORE_HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {CORE_HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {CORE_HKEY_USERS, "HKEY_USERS"},
    {CORE_HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
};

// ---- Names -----------------------------------------------------------------

static char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// True when the two names are equal ignoring ASCII case.
static bool NamesEqual(const char* pchLeft, size_t cbLeft, const char* pchRight, size_t cbRight)
{
    if (cbLeft != cbRight)
        return false;
    for (size_t i = 0; i < cbLeft; ++i)
        if (FoldCase(pchLeft[i]) != FoldCase(pchRight[i]))
            return false;
    return true;
}

const char* RegistryRootName(CoreRegRoot hRoot)
{
    for (const auto& root : s_aRoots)
        if (root.hRoot == hRoot)
            return root.pszName;
    return nullptr;
}

bool IsStorableName(const char* pchName, size_t cbName)
{
    for (size_t i = 0; i < cbName; ++i)
        if (pchName[i] == '\n' || pchName[i] == '\r' || pchName[i] == 0)
            return false;
    return true;
}

bool IsValidKeyPath(const char* pchPath, size_t cbPath)
{
    size_t cbRoot = 0;
    while (cbRoot < cbPath && pchPath[cbRoot] != '\\')
        ++cbRoot;
    bool bKnownRoot = false;
    for (const auto& root : s_aRoots)
        bKnownRoot = bKnownRoot || NamesEqual(pchPath, cbRoot, root.pszName, strlen(root.pszName));
    if (!bKnownRoot || !IsStorableName(pchPath, cbPath))
        return false;
    for (size_t i = cbRoot; i < cbPath; ++i)
        if (pchPath[i] == '\\' && (i + 1 == cbPath || pchPath[i + 1] == '\\'))
            return false;
    return IsValidUtf8(pchPath, cbPath);
}

// ---- Reading one line --------------------------------------------------------

namespace {

// A piece of the text being parsed.
struct Span {
    const char* p;
    size_t cb;

    bool StartsWith(const char* psz) const
    {
        for (size_t i = 0; psz[i] != 0; ++i)
            if (i >= cb || p[i] != psz[i])
                return false;
        return true;
    }
    bool Equals(const char* psz) const { return cb == strlen(psz) && StartsWith(psz); }
    void Skip(size_t n)
    {
        p += n;
        cb -= n;
    }
};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

void TrimBlanks(Span& s)
{
    while (s.cb > 0 && IsBlank(s.p[0]))
        s.Skip(1);
    while (s.cb > 0 && IsBlank(s.p[s.cb - 1]))
        --s.cb;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits.
bool ParseHexNumber(Span s, uint32_t& n)
{
    if (s.cb == 0 || s.cb > 8)
        return false;
    n = 0;
    for (size_t i = 0; i < s.cb; ++i) {
        const int d = HexDigit(s.p[i]);
        if (d < 0)
            return false;
        n = n << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// "01,02,ff" (blanks allowed around bytes, a trailing comma tolerated).
bool ParseHexBytes(Span s, Bytes& data)
{
    TrimBlanks(s);
    while (s.cb > 0) {
        if (s.cb < 2 || HexDigit(s.p[0]) < 0 || HexDigit(s.p[1]) < 0)
            return false;
        data.Append(static_cast<char>(HexDigit(s.p[0]) << 4 | HexDigit(s.p[1])));
        s.Skip(2);
        TrimBlanks(s);
        if (s.cb == 0)
            break;
        if (s.p[0] != ',')
            return false;
        s.Skip(1);
        TrimBlanks(s);
    }
    return true;
}

// A quoted text with \\ and \" escapes; s is left after the closing quote.
bool ParseQuoted(Span& s, Bytes& text)
{
    if (s.cb == 0 || s.p[0] != '"')
        return false;
    s.Skip(1);
    while (s.cb > 0 && s.p[0] != '"') {
        char ch = s.p[0];
        if (ch == '\\') {
            if (s.cb < 2 || (s.p[1] != '\\' && s.p[1] != '"'))
                return false;
            ch = s.p[1];
            s.Skip(1);
        }
        text.Append(ch);
        s.Skip(1);
    }
    if (s.cb == 0)
        return false;
    s.Skip(1);
    return IsValidUtf8(text.Chars(), text.Size());
}

bool ParseData(Span s, uint32_t& dwType, Bytes& data)
{
    if (s.cb > 0 && s.p[0] == '"') {
        Bytes text;
        if (!ParseQuoted(s, text))
            return false;
        TrimBlanks(s);
        const char16_t chEnd = 0;
        dwType = CORE_REG_SZ;
        AppendUtf16(data, text.Chars(), text.Size());
        data.Append(&chEnd, sizeof(chEnd));
        return s.cb == 0;
    }
    if (s.StartsWith("dword:")) {
        s.Skip(6);
        uint32_t dw;
        if (!ParseHexNumber(s, dw))
            return false;
        dwType = CORE_REG_DWORD;
        CorePackDword(data.Grow(sizeof(uint32_t)), dw);
        return true;
    }
    if (s.StartsWith("hex:")) {
        s.Skip(4);
        dwType = CORE_REG_BINARY;
        return ParseHexBytes(s, data);
    }
    if (s.StartsWith("hex(")) {
        s.Skip(4);
        size_t cchType = 0;
        while (cchType < s.cb && s.p[cchType] != ')')
            ++cchType;
        if (cchType + 1 >= s.cb || s.p[cchType + 1] != ':' || !ParseHexNumber(Span{s.p, cchType}, dwType))
            return false;
        s.Skip(cchType + 2);
        return ParseHexBytes(s, data);
    }
    return false;
}

// "name"=data or @=data.
bool ParseValueLine(Span line, RegLine& out)
{
    out.name.Clear();
    out.data.Clear();
    if (line.p[0] == '@') {
        line.Skip(1);
    } else if (!ParseQuoted(line, out.name)) {
        return false;
    }
    TrimBlanks(line);
    if (line.cb == 0 || line.p[0] != '=')
        return false;
    line.Skip(1);
    TrimBlanks(line);
    return ParseData(line, out.dwType, out.data);
}

// "[ROOT\sub\key]": answers the path.
bool ParseSectionLine(Span line, Span& path)
{
    size_t cbEnd = line.cb;
    while (cbEnd > 0 && line.p[cbEnd - 1] != ']')
        --cbEnd;
    if (cbEnd < 2 || line.p[1] == '-')
        return false;
    for (size_t i = cbEnd; i < line.cb; ++i)
        if (!IsBlank(line.p[i]))
            return false;
    path = Span{line.p + 1, cbEnd - 2};
    return IsValidKeyPath(path.p, path.cb);
}

}  // namespace

// ---- Reading line by line ----------------------------------------------------

bool RegLineReader::Next(RegLine& line)
{
    if (m_nPos >= m_cb)
        return false;
    line.kind = RegLine::kOther;
    line.nBegin = m_nPos;
    line.nNumber = m_nLine + 1;
    if (m_nPos == 0 && Span{m_pch, m_cb}.StartsWith(s_achUtf8Mark))
        line.nBegin = 3;
    // One physical line after another, for a value with continuation lines.
    Span content;
    m_joined.Clear();
    for (;;) {
        const char* pchStart = m_pch + (m_nPos == 0 ? line.nBegin : m_nPos);
        const char* pchLimit = m_pch + m_cb;
        const char* pchNewline = static_cast<const char*>(memchr(pchStart, '\n', pchLimit - pchStart));
        const char* pchEnd = pchNewline != nullptr ? pchNewline : pchLimit;
        line.nNext = pchNewline != nullptr ? pchNewline + 1 - m_pch : m_cb;
        if (pchEnd > pchStart && pchEnd[-1] == '\r')
            --pchEnd;
        line.nEnd = pchEnd - m_pch;
        m_nPos = line.nNext;
        ++m_nLine;
        Span physical{pchStart, static_cast<size_t>(pchEnd - pchStart)};
        TrimBlanks(physical);
        const bool bFirst = m_nLine == line.nNumber;
        const bool bValueLine = !bFirst || (physical.cb > 0 && (physical.p[0] == '"' || physical.p[0] == '@'));
        if (!bValueLine || !m_bHeaderSeen || physical.cb == 0 || physical.p[physical.cb - 1] != '\\') {
            if (m_joined.Size() != 0) {
                m_joined.Append(physical.p, physical.cb);
                content = Span{m_joined.Chars(), m_joined.Size()};
            } else {
                content = physical;
            }
            break;
        }
        m_joined.Append(physical.p, physical.cb - 1);
        if (m_nPos >= m_cb) {
            line.kind = RegLine::kBad;  // a continuation at the end of the text
            return true;
        }
    }

    line.pchSection = m_pchSection;
    line.cbSection = m_cbSection;
    if (content.cb == 0 || content.p[0] == ';')
        return true;
    if (!m_bHeaderSeen) {
        m_bHeaderSeen = true;
        line.kind = content.Equals(s_szHeader5) || content.Equals(s_szHeader4) ? RegLine::kHeader : RegLine::kBad;
        return true;
    }
    Span path{nullptr, 0};
    if (content.p[0] == '[') {
        line.kind = ParseSectionLine(content, path) ? RegLine::kSection : RegLine::kBad;
        m_pchSection = line.pchSection = path.p;
        m_cbSection = line.cbSection = path.cb;
        return true;
    }
    const bool bInSection = m_pchSection != nullptr;
    line.kind = bInSection && (content.p[0] == '"' || content.p[0] == '@') && ParseValueLine(content, line)
                    ? RegLine::kValue
                    : RegLine::kBad;
    return true;
}

// ---- The whole file ------------------------------------------------------------

namespace {

// UTF-16LE as UTF-8; false when it holds an unpaired surrogate.
bool DecodeUtf16(const char* pch, size_t cb, Bytes& text)
{
    if (cb % 2 != 0)
        return false;
    Bytes units;
    char16_t* pUnits = reinterpret_cast<char16_t*>(units.Grow(cb));
    for (size_t i = 0; i < cb / 2; ++i)
        pUnits[i] = static_cast<char16_t>(static_cast<uint8_t>(pch[2 * i]) | static_cast<uint8_t>(pch[2 * i + 1]) << 8);
    if (!IsWellFormedUtf16(pUnits, cb / 2))
        return false;
    AppendUtf8(text, pUnits, cb / 2);
    return true;
}

}  // namespace

bool ParseRegistry(const char* pchFile, size_t cbFile, RegistryText& registry, size_t* pnBadLine)
{
    Bytes file;
    file.Append(pchFile, cbFile);
    return ParseRegistry(file, registry, pnBadLine);
}

bool ParseRegistry(Bytes& file, RegistryText& registry, size_t* pnBadLine)
{
    registry.text.Clear();
    registry.bUtf16 = Span{file.Chars(), file.Size()}.StartsWith(s_achUtf16Mark);
    if (registry.bUtf16 && !DecodeUtf16(file.Chars() + 2, file.Size() - 2, registry.text)) {
        if (pnBadLine != nullptr)
            *pnBadLine = 0;
        return false;
    }
    if (!registry.bUtf16)
        registry.text.Swap(file);

    RegLineReader reader(registry.text.Chars(), registry.text.Size());
    RegLine line;
    while (reader.Next(line)) {
        if (line.kind == RegLine::kBad) {
            if (pnBadLine != nullptr)
                *pnBadLine = line.nNumber;
            return false;
        }
    }
    return true;
}

void EncodeRegistry(const RegistryText& registry, Bytes& file)
{
    if (!registry.bUtf16) {
        file.Append(registry.text);
        return;
    }
    file.Append(s_achUtf16Mark);
    const size_t cbStart = file.Size();
    AppendUtf16(file, registry.text.Chars(), registry.text.Size());
    // Little-endian whatever the machine's order.
    uint8_t* pb = file.Data();
    for (size_t i = cbStart; i < file.Size(); i += 2) {
        char16_t ch;
        memcpy(&ch, pb + i, sizeof(ch));
        pb[i] = static_cast<uint8_t>(ch);
        pb[i + 1] = static_cast<uint8_t>(ch >> 8);
    }
}

// ---- Writing a value's line ---------------------------------------------------

namespace {

void AppendQuoted(Bytes& out, const char* pch, size_t cb)
{
    out.Append('"');
    for (size_t i = 0; i < cb; ++i) {
        if (pch[i] == '\\' || pch[i] == '"')
            out.Append('\\');
        out.Append(pch[i]);
    }
    out.Append('"');
}

void AppendHexNumber(Bytes& out, uint32_t n, int nMinDigits)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%0*x", nMinDigits, n);
    out.Append(sz);
}

void AppendHexBytes(Bytes& out, const uint8_t* pb, size_t cb)
{
    for (size_t i = 0; i < cb; ++i) {
        char sz[4];
        snprintf(sz, sizeof(sz), i == 0 ? "%02x" : ",%02x", pb[i]);
        out.Append(sz);
    }
}

// The UTF-8 text of REG_SZ data when the data reads back byte for byte: one
// terminating zero, no other zero, no control characters, no unpaired
// surrogates.
bool AsPlainText(const uint8_t* pbData, size_t cbData, Bytes& text)
{
    const size_t cch = cbData / sizeof(char16_t);
    if (cbData % sizeof(char16_t) != 0 || cch == 0)
        return false;
    Bytes units;  // aligned for char16_t
    units.Append(pbData, cbData);
    const char16_t* pch = reinterpret_cast<const char16_t*>(units.Data());
    if (pch[cch - 1] != 0)
        return false;
    for (size_t i = 0; i + 1 < cch; ++i)
        if (pch[i] < 0x20 || pch[i] == 0x7F)
            return false;
    if (!IsWellFormedUtf16(pch, cch - 1))
        return false;
    AppendUtf8(text, pch, cch - 1);
    return true;
}

// "name"=data, without a line end.
void FormatValueLine(const char* pchName, size_t cbName, uint32_t dwType, const uint8_t* pbData, size_t cbData,
                     Bytes& line)
{
    if (cbName != 0)
        AppendQuoted(line, pchName, cbName);
    else
        line.Append('@');
    line.Append('=');
    Bytes text;
    if (dwType == CORE_REG_DWORD && cbData == sizeof(uint32_t)) {
        line.Append("dword:");
        AppendHexNumber(line, CoreUnpackDword(pbData), 8);
    } else if (dwType == CORE_REG_SZ && AsPlainText(pbData, cbData, text)) {
        AppendQuoted(line, text.Chars(), text.Size());
    } else {
        if (dwType == CORE_REG_BINARY) {
            line.Append("hex:");
        } else {
            line.Append("hex(");
            AppendHexNumber(line, dwType, 1);
            line.Append("):");
        }
        AppendHexBytes(line, pbData, cbData);
    }
}

}  // namespace

// ---- Finding and changing ------------------------------------------------------

namespace {

// What a scan of the text found for a key and, when pchName is not null, one
// of its values.
struct Found {
    bool bHeader = false;  // the text has its header line
    bool bKey = false;
    size_t nInsert = 0;  // after the last value or header line of the key's last section
    bool bValue = false;
    size_t nBegin = 0, nEnd = 0;  // the value's last line, without its line end
    Bytes name;                   // as that line spells it
    uint32_t dwType = CORE_REG_NONE;
    Bytes data;
};

void Find(const RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName,
          Found& found)
{
    RegLineReader reader(registry.text.Chars(), registry.text.Size());
    RegLine line;
    while (reader.Next(line) && line.kind != RegLine::kBad) {
        found.bHeader = found.bHeader || line.kind == RegLine::kHeader;
        if ((line.kind != RegLine::kSection && line.kind != RegLine::kValue) ||
            !NamesEqual(line.pchSection, line.cbSection, pchPath, cbPath))
            continue;
        found.bKey = true;
        found.nInsert = line.nNext;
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
}

// The file's own line end: that of its first line; CRLF in a UTF-16 file
// without one, as the registry editor writes.
const char* LineEnd(const RegistryText& registry)
{
    const char* pch = registry.text.Chars();
    const char* pchNewline = static_cast<const char*>(memchr(pch, '\n', registry.text.Size()));
    if (pchNewline == nullptr)
        return registry.bUtf16 ? "\r\n" : "\n";
    return pchNewline > pch && pchNewline[-1] == '\r' ? "\r\n" : "\n";
}

// Replaces cbRemove bytes at nAt with the given ones.
void Splice(Bytes& text, size_t nAt, size_t cbRemove, const Bytes& insert)
{
    Bytes result;
    result.Reserve(text.Size() - cbRemove + insert.Size());
    result.Append(text.Data(), nAt);
    result.Append(insert);
    result.Append(text.Data() + nAt + cbRemove, text.Size() - nAt - cbRemove);
    text.Swap(result);
}

// Inserts a line at the start of a line, or at the end of the text. After a
// last line without a line end the new line gets none either; a lone CR that
// ends the text ends its last line, and is made a CRLF.
void InsertLine(RegistryText& registry, size_t nAt, const Bytes& line)
{
    Bytes insert;
    const char* pszEnd = LineEnd(registry);
    const char chLast = nAt > 0 ? registry.text.Chars()[nAt - 1] : '\n';
    const bool bAfterUnended = nAt == registry.text.Size() && chLast != '\n';
    if (bAfterUnended)
        insert.Append(chLast == '\r' ? "\n" : pszEnd);
    insert.Append(line);
    if (!bAfterUnended)
        insert.Append(pszEnd);
    Splice(registry.text, nAt, 0, insert);
}

void AppendLine(RegistryText& registry, const char* pch, size_t cb)
{
    Bytes line;
    line.Append(pch, cb);
    InsertLine(registry, registry.text.Size(), line);
}

// A new section for the key at the end, between blank lines as the registry
// editor writes it, the header first in a text without one. Answers where its
// values go.
size_t AppendSection(RegistryText& registry, const Found& found, const char* pchPath, size_t cbPath)
{
    if (!found.bHeader)
        AppendLine(registry, s_szHeader5, sizeof(s_szHeader5) - 1);
    const char* pch = registry.text.Chars();
    const size_t cb = registry.text.Size();
    const bool bEndsBlank = cb >= 2 && pch[cb - 1] == '\n' &&
                            (pch[cb - 2] == '\n' || (cb >= 3 && pch[cb - 2] == '\r' && pch[cb - 3] == '\n'));
    if (!bEndsBlank)
        AppendLine(registry, "", 0);
    Bytes section;
    section.Append('[');
    section.Append(pchPath, cbPath);
    section.Append(']');
    AppendLine(registry, section.Chars(), section.Size());
    const size_t nValues = registry.text.Size();
    AppendLine(registry, "", 0);
    return nValues;
}

}  // namespace

bool HasKey(const RegistryText& registry, const char* pchPath, size_t cbPath)
{
    Found found;
    Find(registry, pchPath, cbPath, nullptr, 0, found);
    return found.bKey;
}

bool ReadValue(const RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName,
               uint32_t* pdwType, Bytes& data)
{
    Found found;
    Find(registry, pchPath, cbPath, pchName, cbName, found);
    if (!found.bValue)
        return false;
    *pdwType = found.dwType;
    data.Swap(found.data);
    return true;
}

bool AddKey(RegistryText& registry, const char* pchPath, size_t cbPath)
{
    Found found;
    Find(registry, pchPath, cbPath, nullptr, 0, found);
    if (found.bKey)
        return false;
    AppendSection(registry, found, pchPath, cbPath);
    return true;
}

bool WriteValue(RegistryText& registry, const char* pchPath, size_t cbPath, const char* pchName, size_t cbName,
                uint32_t dwType, const uint8_t* pbData, size_t cbData)
{
    Found found;
    Find(registry, pchPath, cbPath, pchName, cbName, found);
    if (found.bValue && found.dwType == dwType && found.data.Size() == cbData &&
        (cbData == 0 || memcmp(found.data.Data(), pbData, cbData) == 0))
        return false;
    Bytes line;
    if (found.bValue)  // the name keeps the case it has in the file
        FormatValueLine(found.name.Chars(), found.name.Size(), dwType, pbData, cbData, line);
    else
        FormatValueLine(pchName, cbName, dwType, pbData, cbData, line);
    if (found.bValue) {
        Splice(registry.text, found.nBegin, found.nEnd - found.nBegin, line);
    } else if (found.bKey) {
        InsertLine(registry, found.nInsert, line);
    } else {
        InsertLine(registry, AppendSection(registry, found, pchPath, cbPath), line);
    }
    return true;
}
