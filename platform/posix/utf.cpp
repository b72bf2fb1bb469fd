/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, appending to the caller's
 * buffer. Towards UTF-8, surrogate pairs are joined and handed to AppendCodePoint8; the other way,
 * DecodeUtf8 does the checking for both AppendUtf16 and IsValidUtf8. The little-endian variants
 * build a temporary buffer of native units and reuse the same routines. The plain conversions
 * replace bad input and carry on, while AppendUtf8FromUtf16Le refuses it.
 */
#include "platform/posix/utf.h"

static const uint32_t REPLACEMENT = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate; the callers have replaced those
// already. The lead byte carries the length and the top bits, and each further byte six more:
// 0x20AC becomes E2 82 AC.
static void AppendCodePoint8(Bytes& dest, uint32_t cp)
{
    char ach[4];
    size_t n;
    if (cp < 0x80) {
        ach[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        ach[0] = static_cast<char>(0xC0 | cp >> 6);
        ach[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        ach[0] = static_cast<char>(0xE0 | cp >> 12);
        ach[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        ach[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        ach[0] = static_cast<char>(0xF0 | cp >> 18);
        ach[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        ach[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        ach[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    dest.Append(ach, n);
}

void AppendUtf8(Bytes& dest, const char16_t* pchText, size_t cch)
{
    // Most text is ASCII: copy the leading run of it in one go.
    size_t cchAscii = 0;
    while (cchAscii < cch && pchText[cchAscii] < 0x80)
        ++cchAscii;
    if (cchAscii != 0) {
        uint8_t* pb = dest.Grow(cchAscii);
        for (size_t i = 0; i < cchAscii; ++i)
            pb[i] = static_cast<uint8_t>(pchText[i]);
    }
    for (size_t i = cchAscii; i < cch; ++i) {
        uint32_t cp = pchText[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // falls through to the replacement.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < cch && pchText[i + 1] >= 0xDC00 && pchText[i + 1] <= 0xDFFF) {
            // Each half supplies ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (pchText[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = REPLACEMENT;
        }
        AppendCodePoint8(dest, cp);
    }
}

void AppendUtf8(Bytes& dest, const char16_t* pszText)
{
    size_t cch = 0;
    // For null the count stays 0, and the call below then reads nothing through the pointer.
    if (pszText != nullptr)
        while (pszText[cch] != 0)
            ++cch;
    AppendUtf8(dest, pszText, cch);
}

// Decodes one code point at p; answers the bytes taken (at least 1) and
// REPLACEMENT for a malformed sequence.
static size_t DecodeUtf8(const unsigned char* p, size_t cb, uint32_t& cp)
{
    const unsigned char b = p[0];
    size_t n;
    uint32_t cpMin;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
        cpMin = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        cpMin = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        cpMin = 0x10000;
    } else {
        // A stray continuation byte, C0 and C1 (which could only start overlong forms) and F5
        // upwards (beyond 0x10FFFF) are each consumed alone.
        cp = REPLACEMENT;
        return 1;
    }
    for (size_t i = 1; i < n; ++i) {
        // Stops before the byte that does not fit, so that it is decoded afresh: E2 82 41 yields
        // one replacement for two bytes and then "A". The same test catches a sequence cut off by
        // the end of the text.
        if (i >= cb || (p[i] & 0xC0) != 0x80) {
            cp = REPLACEMENT;
            return i;
        }
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // The bits are complete, but the value may be overlong (E0 80 80 gives 0, below 0x800), too
    // large or a surrogate. Only the lead byte is consumed, so the continuation bytes that follow
    // become replacements of their own.
    if (cp < cpMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = REPLACEMENT;
        return 1;
    }
    return n;
}

void AppendUtf16(Bytes& dest, const char* pchText, size_t cb)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pchText);
    for (size_t i = 0; i < cb;) {
        uint32_t cp;
        i += DecodeUtf8(p + i, cb - i, cp);
        char16_t ach[2];
        size_t n = 1;
        if (cp >= 0x10000) {
            // Reverses the joining above: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
            // give D83D and lower ten 0x200 give DE00.
            ach[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            ach[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
        } else {
            ach[0] = static_cast<char16_t>(cp);
        }
        dest.Append(ach, n * sizeof(char16_t));
    }
}

bool IsWellFormedUtf16(const char16_t* pchText, size_t cch)
{
    for (size_t i = 0; i < cch; ++i) {
        // A complete pair is stepped over as a whole, so any surrogate that reaches the second
        // test has no partner.
        if (pchText[i] >= 0xD800 && pchText[i] <= 0xDBFF && i + 1 < cch && pchText[i + 1] >= 0xDC00 &&
            pchText[i + 1] <= 0xDFFF)
            ++i;
        else if (pchText[i] >= 0xD800 && pchText[i] <= 0xDFFF)
            return false;
    }
    return true;
}

bool IsValidUtf8(const char* pchText, size_t cb)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pchText);
    for (size_t i = 0; i < cb;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        const size_t n = DecodeUtf8(p + i, cb - i, cp);
        // REPLACEMENT marks an error but is also a legal character, spelled EF BF BD. Only those
        // exact three bytes are accepted; testing n first keeps the reads within the text.
        if (cp == REPLACEMENT && !(n == 3 && p[i] == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBD))
            return false;
        i += n;
    }
    return true;
}

bool AppendUtf8FromUtf16Le(Bytes& dest, const char* pbText, size_t cb)
{
    const size_t cch = cb / 2;
    Bytes units;
    char16_t* pUnits = reinterpret_cast<char16_t*>(units.Grow(cch * sizeof(char16_t)));
    // Units are assembled from single bytes, so neither the machine's byte order nor the alignment
    // of the input matters: 3D D8 gives 0xD83D.
    for (size_t i = 0; i < cch; ++i)
        pUnits[i] =
            static_cast<char16_t>(static_cast<uint8_t>(pbText[2 * i]) | static_cast<uint8_t>(pbText[2 * i + 1]) << 8);
    // An odd byte count leaves half a unit over, which the loop skipped. Both checks come before
    // dest is touched.
    if (cb % 2 != 0 || !IsWellFormedUtf16(pUnits, cch))
        return false;
    AppendUtf8(dest, pUnits, cch);
    return true;
}

void AppendUtf16Le(Bytes& dest, const char* pchText, size_t cb)
{
    Bytes units;
    // Malformed UTF-8 has become U+FFFD by this step, so the loop below only splits units into
    // bytes: C3 A9 is decoded to 0x00E9 and stored as E9 00.
    AppendUtf16(units, pchText, cb);
    const char16_t* pUnits = reinterpret_cast<const char16_t*>(units.Data());
    uint8_t* pb = dest.Grow(units.Size());
    for (size_t i = 0; i < units.Size() / 2; ++i) {  // little-endian whatever the machine's order
        pb[2 * i] = static_cast<uint8_t>(pUnits[i]);
        pb[2 * i + 1] = static_cast<uint8_t>(pUnits[i] >> 8);
    }
}
