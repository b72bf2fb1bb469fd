/*
 * Joins the arguments after argv[0] into one zero-terminated UTF-16 text and publishes a pointer
 * to it until the object is destroyed.
 */
#include "platform/posix/args.h"

#include "platform/core.h"
#include "platform/posix/utf.h"

static const char16_t s_szEmpty[] = u"";
static const char16_t* s_pszCommandLine = s_szEmpty;

PosixCommandLine::PosixCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            m_text.Append(u" ", sizeof(char16_t));
        AppendUtf16(m_text, argv[i], strlen(argv[i]));
    }
    const char16_t chEnd = 0;
    m_text.Append(&chEnd, sizeof(chEnd));
    // Taken only after the last Append, because growing the buffer can move it.
    s_pszCommandLine = reinterpret_cast<const char16_t*>(m_text.Data());
}

PosixCommandLine::~PosixCommandLine()
{
    s_pszCommandLine = s_szEmpty;
}

const char16_t* CoreGetCommandLine()
{
    return s_pszCommandLine;
}
