// The core services that work on text and memory alone; every backend shares
// them so that parsing and comparing behave the same everywhere.
#include <string.h>

#include "platform/core.h"

size_t CoreWideToBytes(char* pszDest, const char16_t* pszSource, size_t cbMax)
{
    if (pszDest == nullptr || cbMax == 0)
        return 0;
    size_t n = 0;
    for (; pszSource != nullptr && pszSource[n] != 0 && n + 1 < cbMax; ++n)
        pszDest[n] = pszSource[n] < 0x80 ? static_cast<char>(pszSource[n]) : '?';
    pszDest[n] = 0;
    return n;
}

int32_t CoreParseDecimal(const char* pszText)
{
    const char* p = pszText;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    // Accumulate as a negative number: its range reaches INT32_MIN.
    int32_t nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int32_t nDigit = *p - '0';
        if (nValue < (INT32_MIN + nDigit) / 10) {
            return bNegative ? INT32_MIN : INT32_MAX;
        }
        nValue = nValue * 10 - nDigit;
    }
    if (bNegative)
        return nValue;
    return nValue == INT32_MIN ? INT32_MAX : -nValue;
}

int CoreCompareWide(const char16_t* pszLeft, const char16_t* pszRight)
{
    while (*pszLeft != 0 && *pszLeft == *pszRight) {
        ++pszLeft;
        ++pszRight;
    }
    return static_cast<int>(*pszLeft) - static_cast<int>(*pszRight);
}

void* CoreFillMemory(void* pDest, int nByte, size_t cbCount)
{
    return memset(pDest, nByte, cbCount);
}
