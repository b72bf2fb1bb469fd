// The framework's string class: a value object that owns one UTF-16 text.
#pragma once

class CString {
public:
    CString();
    CString(const char16_t* pszText);  // NOLINT(google-explicit-constructor): framework style
    CString(const char* pszText);      // NOLINT(google-explicit-constructor): widens byte by byte
    CString(const CString& other);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(const char* pszText);  // widens byte by byte
    CString& operator+=(const CString& other);

    void TrimLeft();   // removes leading white space
    void TrimRight();  // removes trailing white space
    void MakeLower();  // lower-cases ASCII letters
    void Empty();

    // Zero-based index of the first occurrence of pszSub, or -1.
    int Find(const char16_t* pszSub) const;
    // A new string from nFirst to the end.
    CString Mid(int nFirst) const;

    int GetLength() const { return m_nLength; }
    const char16_t* GetString() const { return m_pchData; }
    operator const char16_t*() const { return m_pchData; }  // NOLINT: framework style

private:
    void Assign(const char16_t* pchText, int nLength);
    void Reserve(int nLength);

    char16_t* m_pchData;  // never null; points at s_chEmpty when nothing is allocated
    int m_nLength;
    int m_nCapacity;  // characters allocated, without the terminator; 0 for s_chEmpty

    static char16_t s_chEmpty;
};

// True for the characters that trimming removes.
bool IsWhiteSpace(char16_t ch);
