/*
 * Converts registry text in the .reg format to keys and values in memory, and back. ParseRegistry
 * cuts the text into lines and passes them to ParseSectionLine, which finds or adds a key, and to
 * ParseValueLine, which fills a value in the current key. SerializeRegistry walks the same
 * structure and picks for each value a notation that the parser turns back into the same type and
 * bytes. Parsing stops at the first line it cannot accept, and by then the registry may hold part
 * of the text, so a false answer means its contents are incomplete.
 */
#include "platform/posix/regfile.h"

#include "platform/posix/utf.h"

static const char s_szHeader5[] = "Windows Registry Editor Version 5.00";
static const char s_szHeader4[] = "REGEDIT4";
static const char s_achHex[] = "0123456789abcdef";

// ---- Matching --------------------------------------------------------------

static char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Ignores case for ASCII letters only; other UTF-8 bytes must match exactly. Keys and values are
// both looked up this way, so "Level" and "LEVEL" are one name.
bool NamesEqual(const char* pchLeft, size_t cbLeft, const char* pchRight, size_t cbRight)
{
    if (cbLeft != cbRight)
        return false;
    if (cbLeft == 0 || memcmp(pchLeft, pchRight, cbLeft) == 0)
        return true;
    for (size_t i = 0; i < cbLeft; ++i)
        if (FoldCase(pchLeft[i]) != FoldCase(pchRight[i]))
            return false;
    return true;
}

RegKeySection* FindKey(RegistryFile& registry, const char* pchPath, size_t cbPath)
{
    // Casting const away is sound because this overload was handed a registry that can be changed.
    return const_cast<RegKeySection*>(FindKey(static_cast<const RegistryFile&>(registry), pchPath, cbPath));
}

const RegKeySection* FindKey(const RegistryFile& registry, const char* pchPath, size_t cbPath)
{
    for (size_t i = 0; i < registry.keys.Count(); ++i) {
        const RegKeySection& key = registry.keys[i];
        if (NamesEqual(key.path.Chars(), key.path.Size(), pchPath, cbPath))
            return &key;
    }
    return nullptr;
}

RegValue* FindValue(RegKeySection& key, const char* pchName, size_t cbName)
{
    return const_cast<RegValue*>(FindValue(static_cast<const RegKeySection&>(key), pchName, cbName));
}

const RegValue* FindValue(const RegKeySection& key, const char* pchName, size_t cbName)
{
    for (size_t i = 0; i < key.values.Count(); ++i) {
        const RegValue& value = key.values[i];
        if (NamesEqual(value.name.Chars(), value.name.Size(), pchName, cbName))
            return &value;
    }
    return nullptr;
}

// The format holds one value per line and AppendQuoted escapes only backslashes and quotes, so a
// line end inside a name would split its line. An empty name passes: it is the key's default
// value.
bool IsStorableName(const char* pchName, size_t cbName)
{
    for (size_t i = 0; i < cbName; ++i)
        if (pchName[i] == '\n' || pchName[i] == '\r' || pchName[i] == 0)
            return false;
    return true;
}

// ---- Reading ---------------------------------------------------------------

namespace {

// A piece of the text being parsed.
struct Span {
    const char* p;
    size_t cb;

    bool StartsWith(const char* psz) const
    {
        const size_t cch = strlen(psz);
        return cb >= cch && memcmp(p, psz, cch) == 0;
    }
    bool Equals(const char* psz) const { return cb == strlen(psz) && memcmp(p, psz, cb) == 0; }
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
    // Eight digits fill the 32 bits exactly, so the shifts below cannot lose a digit. "1f" gives
    // 1, then 1 << 4 | 15 = 31.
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
        // Each byte needs exactly two digits, so "1,2" is refused. Empty input is accepted and
        // gives no bytes.
        if (s.cb < 2 || HexDigit(s.p[0]) < 0 || HexDigit(s.p[1]) < 0)
            return false;
        const uint8_t b = static_cast<uint8_t>(HexDigit(s.p[0]) << 4 | HexDigit(s.p[1]));
        if (!data.Append(&b, 1))
            return false;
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
            // Only a backslash or a quote may follow a backslash; any other escape fails the line.
            if (s.cb < 2 || (s.p[1] != '\\' && s.p[1] != '"'))
                return false;
            ch = s.p[1];
            s.Skip(1);
        }
        if (!text.Append(ch))
            return false;
        s.Skip(1);
    }
    // The text ran out before a closing quote.
    if (s.cb == 0)
        return false;
    s.Skip(1);
    return IsValidUtf8(text.Chars(), text.Size());
}

// Stores data in its binary form, whatever notation the text used. It appends to value.data, so
// the caller must have emptied it, and bytes added before a failure stay there.
bool ParseData(Span s, RegValue& value)
{
    if (s.cb > 0 && s.p[0] == '"') {
        Bytes text;
        if (!ParseQuoted(s, text))
            return false;
        TrimBlanks(s);
        // The terminating zero is part of the stored data though the text does not show it, so ""
        // becomes one zero char16_t.
        const char16_t chEnd = 0;
        value.dwType = 1;
        return s.cb == 0 && AppendUtf16(value.data, text.Chars(), text.Size()) &&
               value.data.Append(&chEnd, sizeof(chEnd));
    }
    if (s.StartsWith("dword:")) {
        s.Skip(6);
        uint32_t dw;
        if (!ParseHexNumber(s, dw))
            return false;
        // Lowest byte first: "dword:12345678" is stored as 78 56 34 12.
        const uint8_t ab[4] = {static_cast<uint8_t>(dw), static_cast<uint8_t>(dw >> 8), static_cast<uint8_t>(dw >> 16),
                               static_cast<uint8_t>(dw >> 24)};
        value.dwType = 4;
        return value.data.Append(ab, sizeof(ab));
    }
    if (s.StartsWith("hex:")) {
        s.Skip(4);
        value.dwType = 3;
        return ParseHexBytes(s, value.data);
    }
    if (s.StartsWith("hex(")) {
        s.Skip(4);
        size_t cchType = 0;
        while (cchType < s.cb && s.p[cchType] != ')')
            ++cchType;
        // The type is hexadecimal too: "hex(b):" means type 11. With no ")" cchType equals s.cb,
        // and the first test refuses the line before anything past its end is read.
        if (cchType + 1 >= s.cb || s.p[cchType + 1] != ':' || !ParseHexNumber(Span{s.p, cchType}, value.dwType))
            return false;
        s.Skip(cchType + 2);
        return ParseHexBytes(s, value.data);
    }
    return false;
}

bool ParseValueLine(Span line, RegKeySection& key)
{
    Bytes name;
    // Reads the first character unchecked; ParseRegistry passes only lines that begin with a quote
    // or "@". After "@" the name stays empty, which marks the default value.
    if (line.p[0] == '@') {
        line.Skip(1);
    } else if (!ParseQuoted(line, name)) {
        return false;
    }
    TrimBlanks(line);
    if (line.cb == 0 || line.p[0] != '=')
        return false;
    line.Skip(1);
    TrimBlanks(line);

    // A later line for the same name replaces the earlier one.
    RegValue* pValue = FindValue(key, name.Chars(), name.Size());
    if (pValue == nullptr) {
        pValue = key.values.Add();
        if (pValue == nullptr || !pValue->name.Append(name))
            return false;
    }
    // ParseData appends, so without this a repeated name would end up with the old bytes followed
    // by the new.
    pValue->data.Clear();
    return ParseData(line, *pValue);
}

bool IsKnownRoot(Span root)
{
    static const char* const s_apszRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                              "HKEY_USERS", "HKEY_CURRENT_CONFIG"};
    for (const char* pszRoot : s_apszRoots)
        if (NamesEqual(root.p, root.cb, pszRoot, strlen(pszRoot)))
            return true;
    return false;
}

// "[ROOT\sub\key]": a known root, no empty parts.
RegKeySection* ParseSectionLine(Span line, RegistryFile& registry)
{
    size_t cbEnd = line.cb;
    // Looks for the last "]", so a key name may itself contain one.
    while (cbEnd > 0 && line.p[cbEnd - 1] != ']')
        --cbEnd;
    // A "-" after the bracket is the .reg notation for deleting a key, which is refused here.
    // Testing cbEnd first ensures that there is a second character to look at.
    if (cbEnd < 2 || line.p[1] == '-')
        return nullptr;
    for (size_t i = cbEnd; i < line.cb; ++i)
        if (!IsBlank(line.p[i]))
            return nullptr;
    const Span path{line.p + 1, cbEnd - 2};
    size_t cbRoot = 0;
    while (cbRoot < path.cb && path.p[cbRoot] != '\\')
        ++cbRoot;
    if (!IsKnownRoot(Span{path.p, cbRoot}) || !IsValidUtf8(path.p, path.cb))
        return nullptr;
    // Refuses "ROOT\" and "ROOT\\sub", whose parts would be empty; a root on its own passes.
    for (size_t i = cbRoot; i < path.cb; ++i)
        if (path.p[i] == '\\' && (i + 1 == path.cb || path.p[i + 1] == '\\'))
            return nullptr;

    // A key that appears twice is one key.
    if (RegKeySection* pKey = FindKey(registry, path.p, path.cb))
        return pKey;
    RegKeySection* pKey = registry.keys.Add();
    if (pKey == nullptr || !pKey->path.Append(path.p, path.cb))
        return nullptr;
    return pKey;
}

// Next physical line without its line end; false at the end of the text.
bool NextLine(Span& rest, Span& line)
{
    if (rest.cb == 0)
        return false;
    size_t cb = 0;
    while (cb < rest.cb && rest.p[cb] != '\n')
        ++cb;
    line = Span{rest.p, cb};
    // The last line may lack its "\n", in which case there is no extra character to skip.
    rest.Skip(cb < rest.cb ? cb + 1 : cb);
    if (line.cb > 0 && line.p[line.cb - 1] == '\r')
        --line.cb;
    return true;
}

}  // namespace

// Adds to whatever the registry already holds, merging keys and values of the same name. Blank
// lines and lines starting with ";" are dropped, so they do not survive a rewrite.
bool ParseRegistry(const char* pchText, size_t cb, RegistryFile& registry)
{
    Span rest{pchText, cb};
    if (rest.StartsWith("\xEF\xBB\xBF"))
        rest.Skip(3);

    bool bHeaderSeen = false;
    RegKeySection* pKey = nullptr;
    Span physical;
    while (NextLine(rest, physical)) {
        TrimBlanks(physical);
        if (physical.cb == 0 || physical.p[0] == ';')
            continue;
        // The first line that is neither blank nor a comment must be one of the two headers in
        // full, and nothing is stored before it has been seen.
        if (!bHeaderSeen) {
            if (!physical.Equals(s_szHeader5) && !physical.Equals(s_szHeader4))
                return false;
            bHeaderSeen = true;
            continue;
        }
        if (physical.p[0] == '[') {
            // pKey points into registry.keys. Within this loop only ParseSectionLine adds keys,
            // and its answer replaces the pointer at once.
            pKey = ParseSectionLine(physical, registry);
            if (pKey == nullptr)
                return false;
            continue;
        }
        if (pKey == nullptr || (physical.p[0] != '"' && physical.p[0] != '@'))
            return false;

        // Join continuation lines: "hex:01,02,\" + "  03".
        Bytes joined;
        Span line = physical;
        // A finished quoted text ends in a quote, so a backslash at the end of the line can only
        // mean continuation. Blanks were trimmed beforehand, so ones after the backslash do no
        // harm.
        while (line.cb > 0 && line.p[line.cb - 1] == '\\') {
            if (!joined.Append(line.p, line.cb - 1))
                return false;
            Span next;
            if (!NextLine(rest, next))
                return false;
            TrimBlanks(next);
            line = next;
        }
        if (joined.Size() != 0) {
            if (!joined.Append(line.p, line.cb))
                return false;
            // From here line points into joined, which therefore has to live until ParseValueLine
            // returns.
            line = Span{joined.Chars(), joined.Size()};
        }
        if (!ParseValueLine(line, *pKey))
            return false;
    }
    // Only an empty file may lack the header.
    return bHeaderSeen || registry.keys.Count() == 0;
}

// ---- Writing ---------------------------------------------------------------

static bool AppendQuoted(Bytes& out, const char* pch, size_t cb)
{
    if (!out.Append('"'))
        return false;
    for (size_t i = 0; i < cb; ++i) {
        if ((pch[i] == '\\' || pch[i] == '"') && !out.Append('\\'))
            return false;
        if (!out.Append(pch[i]))
            return false;
    }
    return out.Append('"');
}

static bool AppendHexBytes(Bytes& out, const Bytes& data)
{
    for (size_t i = 0; i < data.Size(); ++i) {
        // The comma comes before the digits and is left out for the first byte: 1 and 255 give
        // "01,ff".
        const char ach[3] = {',', s_achHex[data.Data()[i] >> 4], s_achHex[data.Data()[i] & 0xF]};
        if (!out.Append(i == 0 ? ach + 1 : ach, i == 0 ? 2 : 3))
            return false;
    }
    return true;
}

static bool AppendHexNumber(Bytes& out, uint32_t n, int nMinDigits)
{
    char ach[8];
    int cch = 0;
    do {
        // Fills the buffer from its end, as the lowest digit comes first: 0x2b puts "b" at index 7
        // and "2" at 6, then two characters are appended from index 6. nMinDigits must not exceed
        // 8.
        ach[7 - cch++] = s_achHex[n & 0xF];
        n >>= 4;
    } while (n != 0 || cch < nMinDigits);
    return out.Append(ach + 8 - cch, static_cast<size_t>(cch));
}

// The UTF-8 text of REG_SZ data when the data reads back byte for byte:
// one terminating zero, no other zero, no control characters, no unpaired
// surrogates.
static bool AsPlainText(const Bytes& data, Bytes& text)
{
    const size_t cch = data.Size() / sizeof(char16_t);
    if (data.Size() % sizeof(char16_t) != 0 || cch == 0)
        return false;
    const char16_t* pch = reinterpret_cast<const char16_t*>(data.Data());
    if (pch[cch - 1] != 0)
        return false;
    for (size_t i = 0; i + 1 < cch; ++i) {
        if (pch[i] < 0x20 || pch[i] == 0x7F)
            return false;
        if (pch[i] >= 0xD800 && pch[i] <= 0xDBFF) {
            // The second half must come before the terminating zero. With cch = 2, a first half at
            // index 0 leaves only the zero after it and is refused.
            if (i + 2 >= cch || pch[i + 1] < 0xDC00 || pch[i + 1] > 0xDFFF)
                return false;
            // Steps over the second half, which the next pass would otherwise take for an unpaired
            // one.
            ++i;
        } else if (pch[i] >= 0xDC00 && pch[i] <= 0xDFFF) {
            return false;
        }
    }
    // Leaves out the terminating zero, which ParseData adds again on reading.
    return AppendUtf8(text, pch, cch - 1);
}

static bool AppendValue(Bytes& out, const RegValue& value)
{
    const bool bNamed = value.name.Size() != 0;
    if (!(bNamed ? AppendQuoted(out, value.name.Chars(), value.name.Size()) : out.Append('@')) || !out.Append('='))
        return false;

    // A value of type 4 whose data is not 4 bytes long cannot be written as a dword; it falls
    // through to "hex(4):", which keeps its bytes as they are.
    if (value.dwType == 4 && value.data.Size() == 4) {
        const uint8_t* pb = value.data.Data();
        // The top byte is widened to unsigned before the shift, because a set high bit would not
        // fit in an int.
        const uint32_t dw = pb[0] | pb[1] << 8 | pb[2] << 16 | static_cast<uint32_t>(pb[3]) << 24;
        return out.Append("dword:") && AppendHexNumber(out, dw, 8) && out.Append('\n');
    }
    // Text that would not read back exactly goes on to the hex form below, as "hex(1):" and its
    // bytes.
    if (value.dwType == 1) {
        Bytes text;
        if (AsPlainText(value.data, text))
            return AppendQuoted(out, text.Chars(), text.Size()) && out.Append('\n');
    }
    if (value.dwType == 3) {
        if (!out.Append("hex:"))
            return false;
    } else if (!out.Append("hex(") || !AppendHexNumber(out, value.dwType, 1) || !out.Append("):")) {
        return false;
    }
    return AppendHexBytes(out, value.data) && out.Append('\n');
}

// Appends to text, keeping the order of keys and values. The header is written even for an empty
// registry, and hex data stays on one line however long it is.
bool SerializeRegistry(const RegistryFile& registry, Bytes& text)
{
    if (!text.Append(s_szHeader5) || !text.Append("\n\n"))
        return false;
    for (size_t i = 0; i < registry.keys.Count(); ++i) {
        const RegKeySection& key = registry.keys[i];
        if (!text.Append('[') || !text.Append(key.path) || !text.Append("]\n"))
            return false;
        for (size_t j = 0; j < key.values.Count(); ++j)
            if (!AppendValue(text, key.values[j]))
                return false;
        if (!text.Append('\n'))
            return false;
    }
    return true;
}
