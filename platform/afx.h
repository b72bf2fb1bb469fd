// The application framework: the application base class, message maps, the
// framework's main routine, its message box and its memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/cstring.h"

// One entry of a message map. A table ends with an all-zero entry.
struct AFX_MSGMAP_ENTRY {
    uint32_t nMessage;
    uint32_t nCode;
    uint32_t nID;
    void (*pfn)();
};

// A class's message map: its base class's map and its own entry table.
struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The application base class. Constructing an object makes it the process's
// one application object; the framework's main routine finds it by itself.
class CWinApp {
public:
    explicit CWinApp(const char16_t* pszAppName = nullptr);
    virtual ~CWinApp();

    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Called once per run. Answering false ends the run at once: no window,
    // no message loop.
    virtual bool InitInstance();
    // Called when the run ends; its answer is the process's exit status.
    virtual int ExitInstance();

    // The application's name, or null to leave it to the framework.
    const char16_t* m_pszAppName;

    static const AFX_MSGMAP messageMap;

protected:
    // Exit status that ExitInstance reports.
    int m_nExitCode;

private:
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    static const AFX_MSGMAP_ENTRY _messageEntries[];
};

// The process's one application object, or null before it is constructed.
CWinApp* AfxGetApp();

// The framework's main routine: calls the application object's start-up hook
// once and, when it answers false, ends the run. Answers the exit status.
int AfxWinMain();

// Message box styles.
const unsigned MSGBOX_OK = 0x00;
const unsigned MSGBOX_ICONINFORMATION = 0x40;

// Shows the text modally and returns when the user has dismissed it.
// "\r\n" starts a new line. No caption is passed: the box shows the
// application's name.
int AfxMessageBox(const char16_t* pszText, unsigned nType = MSGBOX_OK, unsigned nIDHelp = 0);

// The framework's memory. AfxAlloc never answers null: when memory runs out
// the process ends at once, before anything is written.
void* AfxAlloc(size_t cbSize);
void AfxFree(void* pBlock);
