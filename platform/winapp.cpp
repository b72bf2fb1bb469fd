// The application base class and the framework's main routine.
#include "platform/afx.h"
#include "platform/core.h"

static CWinApp* s_pApp = nullptr;
static bool s_bRunFailed = false;

const AFX_MSGMAP_ENTRY CWinApp::_messageEntries[] = {
    {0, 0, 0, nullptr},  // end marker
};

const AFX_MSGMAP CWinApp::messageMap = {nullptr, &CWinApp::_messageEntries[0]};

CWinApp::CWinApp(const char16_t* pszAppName) : m_pszAppName(pszAppName), m_nExitCode(0)
{
    s_pApp = this;
}

CWinApp::~CWinApp()
{
    if (s_pApp == this)
        s_pApp = nullptr;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const
{
    return &CWinApp::messageMap;
}

bool CWinApp::InitInstance()
{
    return true;
}

int CWinApp::ExitInstance()
{
    return m_nExitCode;
}

CWinApp* AfxGetApp()
{
    return s_pApp;
}

int AfxWinMain()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    // The program has no window and no message loop: whatever the hook
    // answers, the run ends once it returns.
    pApp->InitInstance();
    const int nExitCode = pApp->ExitInstance();
    return s_bRunFailed ? 1 : nExitCode;
}

void CoreMarkRunFailed()
{
    s_bRunFailed = true;
}

bool CoreHasRunFailed()
{
    return s_bRunFailed;
}
