#include "app/backlight_app.h"

#include "platform/core.h"

// The class handles no message of its own: its table holds only the end marker.
const AFX_MSGMAP_ENTRY CBacklightApp::_messageEntries[] = {
    {0, 0, 0, nullptr},
};

const AFX_MSGMAP CBacklightApp::messageMap = {&CWinApp::messageMap, &CBacklightApp::_messageEntries[0]};

CBacklightApp::CBacklightApp() : CWinApp(nullptr), m_nLowLevel(2) {}

CBacklightApp::~CBacklightApp() = default;

const AFX_MSGMAP* CBacklightApp::GetMessageMap() const
{
    return &CBacklightApp::messageMap;
}

int32_t CBacklightApp::ParseNumber(const CString& strText)
{
    // The parser takes 8-bit text: copy the string into a buffer that holds
    // one byte per character and the terminator, and read no further.
    const int nLength = strText.GetLength();
    const size_t cbBuffer = static_cast<size_t>(nLength) + 1;
    char* pszNumber = static_cast<char*>(AfxAlloc(cbBuffer));
    CoreWideToBytes(pszNumber, strText, cbBuffer);
    const int32_t nNumber = CoreParseDecimal(pszNumber);
    AfxFree(pszNumber);
    return nNumber;
}
