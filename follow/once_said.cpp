/*
 * Formats a problem into a line cut at 255 characters and says it only when that cut text differs
 * from the one kept.
 */
#include "follow/once_said.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "devices/common/say.h"

void OnceSaid::Say(const char* pszFormat, ...)
{
    char szLine[sizeof(m_szSaid)];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
    if (strcmp(szLine, m_szSaid) == 0)
        return;
    memcpy(m_szSaid, szLine, sizeof(m_szSaid));
    DeviceSay("%s", szLine);
}
