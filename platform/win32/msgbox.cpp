// The message box on Windows: a real modal box, captioned with the
// application's name as the framework does: the name given to the
// application object, else the executable's name without its extension.
#include <windows.h>

#include "platform/afx.h"

namespace {

class AppName {
public:
    AppName()
    {
        const CWinApp* pApp = AfxGetApp();
        if (pApp != nullptr && pApp->m_pszAppName != nullptr) {
            m_psz = reinterpret_cast<const wchar_t*>(pApp->m_pszAppName);
            return;
        }
        const DWORD cch = GetModuleFileNameW(nullptr, m_szPath, MAX_PATH);
        if (cch == 0 || cch >= MAX_PATH)
            return;
        wchar_t* pszName = m_szPath;
        for (wchar_t* p = m_szPath; *p != 0; ++p)
            if (*p == L'\\' || *p == L'/')
                pszName = p + 1;
        wchar_t* pszDot = nullptr;
        for (wchar_t* p = pszName; *p != 0; ++p)
            if (*p == L'.')
                pszDot = p;
        if (pszDot != nullptr && pszDot != pszName)
            *pszDot = 0;
        m_psz = pszName;
    }
    const wchar_t* Get() const { return m_psz; }

private:
    wchar_t m_szPath[MAX_PATH] = {};
    const wchar_t* m_psz = nullptr;
};

}  // namespace

int AfxMessageBox(const char16_t* pszText, unsigned nType, unsigned /*nIDHelp*/)
{
    const AppName name;
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(pszText), name.Get(), nType);
}
