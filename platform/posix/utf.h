// Conversions between the program's UTF-16 text and the UTF-8 text that the
// POSIX system speaks. Invalid input becomes U+FFFD.
#pragma once

#include "platform/posix/buffer.h"

// Appends the UTF-8 form of a zero-terminated UTF-16 text (null reads as
// empty). The result is not terminated.
void AppendUtf8(Bytes& dest, const char16_t* pszText);
// Appends the UTF-8 form of cch UTF-16 units.
void AppendUtf8(Bytes& dest, const char16_t* pchText, size_t cch);
// Appends the UTF-16 form of cb bytes of UTF-8 text, two bytes per unit in
// the machine's order.
void AppendUtf16(Bytes& dest, const char* pchText, size_t cb);
// Appends the UTF-8 form of cb bytes of UTF-16LE text; false, with nothing
// appended, when they are not well-formed UTF-16.
bool AppendUtf8FromUtf16Le(Bytes& dest, const char* pbText, size_t cb);
// Appends the UTF-16LE form of cb bytes of UTF-8 text.
void AppendUtf16Le(Bytes& dest, const char* pchText, size_t cb);
// True when cch UTF-16 units hold no unpaired surrogate.
bool IsWellFormedUtf16(const char16_t* pchText, size_t cch);
// True when cb bytes are well-formed UTF-8.
bool IsValidUtf8(const char* pchText, size_t cb);
