#include "platform/posix/registry/format.h"

#include "platform/posix/utf.h"

static const char s_szHeader5[] = "Windows Registry Editor Version 5.00";
static const char s_szHeader4[] = "REGEDIT4";
static const char s_achUtf8Mark[] = "\xEF\xBB\xBF";
static const char s_achUtf16Mark[] = "\xFF\xFE";
static const char s_achHex[] = "0123456789abcdef";

#define ROOT(hRoot, name)             \
    {                                 \
        hRoot, name, sizeof(name) - 1 \
    }
static const struct {
    CoreRegRoot hRoot;
    const char* pszName;
    size_t cchName;
} s_aRoots[] = {
    ROOT(CORE_HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"),     ROOT(CORE_HKEY_CURRENT_USER, "HKEY_CURRENT_USER"),
    ROOT(CORE_HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"),   ROOT(CORE_HKEY_USERS, "HKEY_USERS"),
    ROOT(CORE_HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"),
};
#undef ROOT

// ---- Names and lookups -----------------------------------------------------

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
        bKnownRoot = bKnownRoot || NamesEqual(pchPath, cbRoot, root.pszName, root.cchName);
    if (!bKnownRoot || !IsStorableName(pchPath, cbPath))
        return false;
    bool bAscii = true;
    for (size_t i = cbRoot; i < cbPath; ++i) {
        if (pchPath[i] == '\\' && (i + 1 == cbPath || pchPath[i + 1] == '\\'))
            return false;
        bAscii = bAscii && static_cast<unsigned char>(pchPath[i]) < 0x80;
    }
    return bAscii || IsValidUtf8(pchPath, cbPath);
}

namespace {

// Lookups over an array and its index; pName is the member holding the name.
template <class T, Bytes T::*pName>
size_t FindIn(const Array<T>& items, const NameIndex& index, const char* pch, size_t cb)
{
    return index.Find(pch, cb, [&items](size_t i) -> const Bytes& { return items[i].*pName; });
}

template <class T, Bytes T::*pName>
T& FindOrAddIn(Array<T>& items, NameIndex& index, const char* pch, size_t cb)
{
    const size_t i = FindIn<T, pName>(items, index, pch, cb);
    if (i != NameIndex::NOT_FOUND)
        return items[i];
    T& item = items.Add();
    (item.*pName).Append(pch, cb);
    index.Insert(items.Count() - 1, pch, cb);
    return item;
}

}  // namespace

const RegKeySection* FindKey(const RegistryFile& registry, const char* pchPath, size_t cbPath)
{
    const size_t i = FindIn<RegKeySection, &RegKeySection::path>(registry.keys, registry.keyIndex, pchPath, cbPath);
    return i != NameIndex::NOT_FOUND ? &registry.keys[i] : nullptr;
}

RegKeySection* FindKey(RegistryFile& registry, const char* pchPath, size_t cbPath)
{
    return const_cast<RegKeySection*>(FindKey(static_cast<const RegistryFile&>(registry), pchPath, cbPath));
}

const RegValue* FindValue(const RegKeySection& key, const char* pchName, size_t cbName)
{
    const size_t i = FindIn<RegValue, &RegValue::name>(key.values, key.valueIndex, pchName, cbName);
    return i != NameIndex::NOT_FOUND ? &key.values[i] : nullptr;
}

RegKeySection& FindOrAddKey(RegistryFile& registry, const char* pchPath, size_t cbPath)
{
    return FindOrAddIn<RegKeySection, &RegKeySection::path>(registry.keys, registry.keyIndex, pchPath, cbPath);
}

RegValue& FindOrAddValue(RegKeySection& key, const char* pchName, size_t cbName)
{
    return FindOrAddIn<RegValue, &RegValue::name>(key.values, key.valueIndex, pchName, cbName);
}

// ---- Reading ---------------------------------------------------------------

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

bool ParseData(Span s, RegValue& value)
{
    if (s.cb > 0 && s.p[0] == '"') {
        Bytes text;
        if (!ParseQuoted(s, text))
            return false;
        TrimBlanks(s);
        const char16_t chEnd = 0;
        value.dwType = CORE_REG_SZ;
        AppendUtf16(value.data, text.Chars(), text.Size());
        value.data.Append(&chEnd, sizeof(chEnd));
        return s.cb == 0;
    }
    if (s.StartsWith("dword:")) {
        s.Skip(6);
        uint32_t dw;
        if (!ParseHexNumber(s, dw))
            return false;
        value.dwType = CORE_REG_DWORD;
        CorePackDword(value.data.Grow(sizeof(uint32_t)), dw);
        return true;
    }
    if (s.StartsWith("hex:")) {
        s.Skip(4);
        value.dwType = CORE_REG_BINARY;
        return ParseHexBytes(s, value.data);
    }
    if (s.StartsWith("hex(")) {
        s.Skip(4);
        size_t cchType = 0;
        while (cchType < s.cb && s.p[cchType] != ')')
            ++cchType;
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
    RegValue& value = FindOrAddValue(key, name.Chars(), name.Size());
    value.data.Clear();
    return ParseData(line, value);
}

// "[ROOT\sub\key]".
RegKeySection* ParseSectionLine(Span line, RegistryFile& registry)
{
    size_t cbEnd = line.cb;
    while (cbEnd > 0 && line.p[cbEnd - 1] != ']')
        --cbEnd;
    if (cbEnd < 2 || line.p[1] == '-')
        return nullptr;
    for (size_t i = cbEnd; i < line.cb; ++i)
        if (!IsBlank(line.p[i]))
            return nullptr;
    const Span path{line.p + 1, cbEnd - 2};
    if (!IsValidKeyPath(path.p, path.cb))
        return nullptr;
    // A key that appears twice is one key.
    return &FindOrAddKey(registry, path.p, path.cb);
}

// Next physical line without its line end; false at the end of the text.
bool NextLine(Span& rest, Span& line, size_t& nLine)
{
    if (rest.cb == 0)
        return false;
    const char* pchEnd = static_cast<const char*>(memchr(rest.p, '\n', rest.cb));
    const size_t cb = pchEnd != nullptr ? static_cast<size_t>(pchEnd - rest.p) : rest.cb;
    line = Span{rest.p, cb};
    rest.Skip(cb < rest.cb ? cb + 1 : cb);
    if (line.cb > 0 && line.p[line.cb - 1] == '\r')
        --line.cb;
    ++nLine;
    return true;
}

// The UTF-8 form of UTF-16LE text; false when it holds an unpaired surrogate.
bool DecodeUtf16(const char* pch, size_t cb, Bytes& text)
{
    if (cb % 2 != 0)
        return false;
    const size_t cch = cb / 2;
    Bytes units;
    char16_t* pUnits = reinterpret_cast<char16_t*>(units.Grow(cch * sizeof(char16_t)));
    for (size_t i = 0; i < cch; ++i)
        pUnits[i] = static_cast<char16_t>(static_cast<uint8_t>(pch[2 * i]) | static_cast<uint8_t>(pch[2 * i + 1]) << 8);
    if (!IsWellFormedUtf16(pUnits, cch))
        return false;
    AppendUtf8(text, pUnits, cch);
    return true;
}

}  // namespace

bool ParseRegistry(const char* pchText, size_t cb, RegistryFile& registry, size_t* pnBadLine)
{
    Span rest{pchText, cb};
    Bytes decoded;
    size_t nLine = 0;
    if (rest.StartsWith(s_achUtf16Mark)) {
        registry.encoding = RegEncoding::kUtf16;
        if (!DecodeUtf16(rest.p + 2, rest.cb - 2, decoded)) {
            if (pnBadLine != nullptr)
                *pnBadLine = 0;
            return false;
        }
        rest = Span{decoded.Chars(), decoded.Size()};
    } else if (rest.StartsWith(s_achUtf8Mark)) {
        registry.encoding = RegEncoding::kUtf8WithMark;
        rest.Skip(3);
    }
    const char* pchFirstEnd = static_cast<const char*>(memchr(rest.p, '\n', rest.cb));
    registry.bCrlf = pchFirstEnd != nullptr && pchFirstEnd > rest.p && pchFirstEnd[-1] == '\r';

    bool bHeaderSeen = false;
    bool bOk = true;
    RegKeySection* pKey = nullptr;
    Span physical;
    while (bOk && NextLine(rest, physical, nLine)) {
        TrimBlanks(physical);
        if (physical.cb == 0 || physical.p[0] == ';')
            continue;
        if (!bHeaderSeen) {
            bOk = physical.Equals(s_szHeader5) || physical.Equals(s_szHeader4);
            bHeaderSeen = true;
            continue;
        }
        if (physical.p[0] == '[') {
            pKey = ParseSectionLine(physical, registry);
            bOk = pKey != nullptr;
            continue;
        }
        if (pKey == nullptr || (physical.p[0] != '"' && physical.p[0] != '@')) {
            bOk = false;
            continue;
        }

        // Join continuation lines: "hex:01,02,\" + "  03".
        const size_t nFirstLine = nLine;
        Bytes joined;
        Span line = physical;
        while (bOk && line.cb > 0 && line.p[line.cb - 1] == '\\') {
            joined.Append(line.p, line.cb - 1);
            bOk = NextLine(rest, line, nLine);
            TrimBlanks(line);
        }
        if (joined.Size() != 0) {
            joined.Append(line.p, line.cb);
            line = Span{joined.Chars(), joined.Size()};
        }
        bOk = bOk && ParseValueLine(line, *pKey);
        if (!bOk)
            nLine = nFirstLine;
    }
    if (!bOk && pnBadLine != nullptr)
        *pnBadLine = nLine;
    return bOk;
}

// ---- Writing ---------------------------------------------------------------

namespace {

class Writer {
public:
    Writer(Bytes& out, bool bCrlf) : m_out(out), m_bCrlf(bCrlf) {}

    void Text(const char* pch, size_t cb) { m_out.Append(pch, cb); }
    void Text(const char* psz) { m_out.Append(psz); }
    void EndLine() { m_out.Append(m_bCrlf ? "\r\n" : "\n"); }

    void Quoted(const char* pch, size_t cb)
    {
        m_out.Append('"');
        for (size_t i = 0; i < cb; ++i) {
            if (pch[i] == '\\' || pch[i] == '"')
                m_out.Append('\\');
            m_out.Append(pch[i]);
        }
        m_out.Append('"');
    }

    void HexBytes(const Bytes& data)
    {
        for (size_t i = 0; i < data.Size(); ++i) {
            const char ach[3] = {',', s_achHex[data.Data()[i] >> 4], s_achHex[data.Data()[i] & 0xF]};
            m_out.Append(i == 0 ? ach + 1 : ach, i == 0 ? 2 : 3);
        }
    }

    void HexNumber(uint32_t n, int nMinDigits)
    {
        char ach[8];
        int cch = 0;
        do {
            ach[7 - cch++] = s_achHex[n & 0xF];
            n >>= 4;
        } while (n != 0 || cch < nMinDigits);
        m_out.Append(ach + 8 - cch, static_cast<size_t>(cch));
    }

    void Value(const RegValue& value)
    {
        if (value.name.Size() != 0)
            Quoted(value.name.Chars(), value.name.Size());
        else
            Text("@");
        Text("=");
        Bytes text;
        if (value.dwType == CORE_REG_DWORD && value.data.Size() == sizeof(uint32_t)) {
            Text("dword:");
            HexNumber(CoreUnpackDword(value.data.Data()), 8);
        } else if (value.dwType == CORE_REG_SZ && AsPlainText(value.data, text)) {
            Quoted(text.Chars(), text.Size());
        } else {
            if (value.dwType == CORE_REG_BINARY) {
                Text("hex:");
            } else {
                Text("hex(");
                HexNumber(value.dwType, 1);
                Text("):");
            }
            HexBytes(value.data);
        }
        EndLine();
    }

private:
    // The UTF-8 text of REG_SZ data when the data reads back byte for byte:
    // one terminating zero, no other zero, no control characters, no
    // unpaired surrogates.
    static bool AsPlainText(const Bytes& data, Bytes& text)
    {
        const size_t cch = data.Size() / sizeof(char16_t);
        if (data.Size() % sizeof(char16_t) != 0 || cch == 0)
            return false;
        const char16_t* pch = reinterpret_cast<const char16_t*>(data.Data());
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

    Bytes& m_out;
    bool m_bCrlf;
};

// Appends UTF-8 text as UTF-16LE.
void EncodeUtf16(const Bytes& text, Bytes& out)
{
    Bytes units;
    AppendUtf16(units, text.Chars(), text.Size());
    const char16_t* pUnits = reinterpret_cast<const char16_t*>(units.Data());
    uint8_t* pb = out.Grow(units.Size());
    for (size_t i = 0; i < units.Size() / sizeof(char16_t); ++i) {
        pb[2 * i] = static_cast<uint8_t>(pUnits[i]);
        pb[2 * i + 1] = static_cast<uint8_t>(pUnits[i] >> 8);
    }
}

}  // namespace

void SerializeRegistry(const RegistryFile& registry, Bytes& text)
{
    Bytes utf8;
    Writer writer(registry.encoding == RegEncoding::kUtf16 ? utf8 : text, registry.bCrlf);
    if (registry.encoding == RegEncoding::kUtf8WithMark)
        writer.Text(s_achUtf8Mark);
    writer.Text(s_szHeader5);
    writer.EndLine();
    writer.EndLine();
    for (size_t i = 0; i < registry.keys.Count(); ++i) {
        const RegKeySection& key = registry.keys[i];
        writer.Text("[");
        writer.Text(key.path.Chars(), key.path.Size());
        writer.Text("]");
        writer.EndLine();
        for (size_t j = 0; j < key.values.Count(); ++j)
            writer.Value(key.values[j]);
        writer.EndLine();
    }
    if (registry.encoding == RegEncoding::kUtf16) {
        text.Append(s_achUtf16Mark);
        EncodeUtf16(utf8, text);
    }
}
