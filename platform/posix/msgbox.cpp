// The message box on a host without a window system: the text goes to the
// terminal, information to standard output and everything else to standard
// error, and the box is dismissed at once.
#include <unistd.h>

#include "platform/afx.h"
#include "platform/posix/file.h"
#include "platform/posix/utf.h"

int AfxMessageBox(const char16_t* pszText, unsigned nType, unsigned /*nIDHelp*/)
{
    Bytes text;
    AppendUtf8(text, pszText);
    // "\r\n" ends a line; so does a lone "\n".
    size_t cbOut = 0;
    uint8_t* pb = text.Data();
    for (size_t i = 0; i < text.Size(); ++i) {
        if (pb[i] == '\r' && i + 1 < text.Size() && pb[i + 1] == '\n')
            continue;
        pb[cbOut++] = pb[i];
    }
    text.Truncate(cbOut);
    if (cbOut == 0 || pb[cbOut - 1] != '\n')
        text.Append('\n');
    const unsigned MSGBOX_ICONMASK = 0xF0;
    const int fd = (nType & MSGBOX_ICONMASK) == MSGBOX_ICONINFORMATION ? STDOUT_FILENO : STDERR_FILENO;
    WriteAll(fd, text.Data(), text.Size());
    return 1;  // OK
}
