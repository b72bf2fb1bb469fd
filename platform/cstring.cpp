/*
 * Keeps a UTF-16 text in a heap block the object owns, or in one shared static terminator when
 * there is no text. A capacity of zero marks the shared case, and the code that frees a block
 * tests for it first. Constructors start from that empty state and then go through the assignment
 * paths, which call Reserve before writing characters and terminator. Trimming and lower-casing
 * work in place and leave the capacity as it was.
 */
#include "platform/cstring.h"

#include <string.h>

#include "platform/afx.h"

char16_t CString::s_chEmpty = 0;

static int WideLength(const char16_t* psz)
{
    int n = 0;
    if (psz != nullptr)
        while (psz[n] != 0)
            ++n;
    return n;
}

bool IsWhiteSpace(char16_t ch)
{
    // The characters Unicode calls white space.
    return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0x85 || ch == 0xA0 || ch == 0x1680 ||
           (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F ||
           ch == 0x3000;
}

CString::CString() : m_pchData(&s_chEmpty), m_nLength(0), m_nCapacity(0) {}

CString::CString(const char16_t* pszText) : CString()
{
    Assign(pszText, WideLength(pszText));
}

CString::CString(const char* pszText) : CString()
{
    *this = pszText;
}

CString::CString(const CString& other) : CString()
{
    Assign(other.m_pchData, other.m_nLength);
}

CString::~CString()
{
    if (m_nCapacity != 0)
        AfxFree(m_pchData);
}

void CString::Reserve(int nLength)
{
    if (nLength <= m_nCapacity)
        return;
    char16_t* pchNew = static_cast<char16_t*>(AfxAlloc((static_cast<size_t>(nLength) + 1) * sizeof(char16_t)));
    // Copies the terminator too, and must run before the old block is freed; from the shared empty
    // text it copies just that zero.
    memcpy(pchNew, m_pchData, (static_cast<size_t>(m_nLength) + 1) * sizeof(char16_t));
    if (m_nCapacity != 0)
        AfxFree(m_pchData);
    m_pchData = pchNew;
    m_nCapacity = nLength;
}

void CString::Assign(const char16_t* pchText, int nLength)
{
    // An empty text gives up the block instead of writing a terminator, which could land in the
    // shared s_chEmpty.
    if (nLength == 0) {
        Empty();
        return;
    }
    if (pchText == m_pchData)
        return;
    Reserve(nLength);
    memmove(m_pchData, pchText, static_cast<size_t>(nLength) * sizeof(char16_t));
    m_pchData[nLength] = 0;
    m_nLength = nLength;
}

CString& CString::operator=(const CString& other)
{
    Assign(other.m_pchData, other.m_nLength);
    return *this;
}

CString& CString::operator=(const char* pszText)
{
    const int nLength = pszText != nullptr ? static_cast<int>(strlen(pszText)) : 0;
    Empty();
    if (nLength == 0)
        return *this;
    Reserve(nLength);
    // Going through unsigned char turns byte 0xE9 into U+00E9; a signed char converted directly
    // would become 0xFFE9.
    for (int i = 0; i < nLength; ++i)
        m_pchData[i] = static_cast<unsigned char>(pszText[i]);
    m_pchData[nLength] = 0;
    m_nLength = nLength;
    return *this;
}

CString& CString::operator+=(const CString& other)
{
    if (other.m_nLength == 0)
        return *this;
    // Copy first: other may be this very string.
    CString strTail(other);
    Reserve(m_nLength + strTail.m_nLength);
    memcpy(m_pchData + m_nLength, strTail.m_pchData, (static_cast<size_t>(strTail.m_nLength) + 1) * sizeof(char16_t));
    m_nLength += strTail.m_nLength;
    return *this;
}

void CString::TrimLeft()
{
    int nSkip = 0;
    while (nSkip < m_nLength && IsWhiteSpace(m_pchData[nSkip]))
        ++nSkip;
    if (nSkip == 0)
        return;
    // With two blanks before "ab", nSkip is 2 and three units move down: a, b and the terminator.
    memmove(m_pchData, m_pchData + nSkip, (static_cast<size_t>(m_nLength - nSkip) + 1) * sizeof(char16_t));
    m_nLength -= nSkip;
}

void CString::TrimRight()
{
    int nLength = m_nLength;
    while (nLength > 0 && IsWhiteSpace(m_pchData[nLength - 1]))
        --nLength;
    if (nLength == m_nLength)
        return;
    // Reached only if something was trimmed, so the write goes to an owned block, never to
    // s_chEmpty.
    m_pchData[nLength] = 0;
    m_nLength = nLength;
}

void CString::MakeLower()
{
    for (int i = 0; i < m_nLength; ++i)
        if (m_pchData[i] >= u'A' && m_pchData[i] <= u'Z')
            m_pchData[i] = static_cast<char16_t>(m_pchData[i] - u'A' + u'a');
}

void CString::Empty()
{
    if (m_nCapacity != 0)
        AfxFree(m_pchData);
    m_pchData = &s_chEmpty;
    m_nLength = 0;
    m_nCapacity = 0;
}

int CString::Find(const char16_t* pszSub) const
{
    // A null or empty pszSub has length 0 and so matches at index 0, even in an empty string.
    const int nSub = WideLength(pszSub);
    for (int i = 0; i + nSub <= m_nLength; ++i) {
        int j = 0;
        while (j < nSub && m_pchData[i + j] == pszSub[j])
            ++j;
        if (j == nSub)
            return i;
    }
    return -1;
}

CString CString::Mid(int nFirst) const
{
    CString strResult;
    // A negative start counts as 0; a start at or past the end gives an empty string.
    if (nFirst < 0)
        nFirst = 0;
    if (nFirst < m_nLength)
        strResult.Assign(m_pchData + nFirst, m_nLength - nFirst);
    return strResult;
}
