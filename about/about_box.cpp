// The about message: version, author and the maker's web address, one line
// each, in an information box.
#include "app/backlight_app.h"

static const char s_szVersion[] = "Version " PELLARIN_VERSION_TEXT;
static const char s_szAuthor[] = "\r\nDeveloped by Tesselwick";
static const char s_szWebAddress[] = "\r\nhttps://www.marrowby.example/";

void CBacklightApp::ShowAboutBox()
{
    CString strMessage;
    strMessage = s_szVersion;
    strMessage += CString(s_szAuthor);
    strMessage += CString(s_szWebAddress);
    AfxMessageBox(strMessage, MSGBOX_ICONINFORMATION, 0);
    strMessage.Empty();
}
