// The start-up hook: one argument string, one action.
//
//   "-s"            toggle the light sensor        (library not bound)
//   "-a"            about message                  (library not bound)
//   "-t<N>"         set level N when 1 <= N <= max, else nothing
//   "-min..."       set level 1
//   "-mid..."       set level max / 2
//   "-max..."       set level max
//   "-n<N>", other  one cycle step; "-n<N>" sets the low step when 2 < N < max / 2
//
// The text is trimmed and lower-cased first; an empty one counts as "-n".
// Every option but "-s" and "-a" is matched by prefix, in the order above.
#include "app/backlight_app.h"
#include "backlight/binding.h"
#include "platform/core.h"

static const char s_szDefaultArgument[] = "-n";

static bool BeginsWith(const CString& strText, const char16_t* pszOption)
{
    return strText.Find(pszOption) == 0;
}

bool CBacklightApp::InitInstance()
{
    CString strArgs(CoreGetCommandLine());
    strArgs.TrimLeft();
    strArgs.TrimRight();
    strArgs.MakeLower();
    if (strArgs.GetLength() == 0)
        strArgs = s_szDefaultArgument;

    if (CoreCompareWide(strArgs, u"-s") == 0) {
        ToggleLightSensor();
        return false;
    }
    if (CoreCompareWide(strArgs, u"-a") == 0) {
        ShowAboutBox();
        return false;
    }

    if (!LoadBacklightLibrary()) {
        // The user has seen the error; let scripts see it too.
        m_nExitCode = 1;
        return false;
    }

    if (BeginsWith(strArgs, u"-t") && strArgs.GetLength() > 2) {
        strArgs = strArgs.Mid(2);
        const int32_t nLevel = ParseNumber(strArgs);
        if (nLevel >= 1 && nLevel <= g_nMaxBrightness)
            SetBrightnessLevel(nLevel);
    } else if (BeginsWith(strArgs, u"-min")) {
        SetBrightnessLevel(1);
    } else if (BeginsWith(strArgs, u"-mid")) {
        SetBrightnessLevel(g_nMaxBrightness / 2);
    } else if (BeginsWith(strArgs, u"-max")) {
        SetBrightnessLevel(g_nMaxBrightness);
    } else {
        if (BeginsWith(strArgs, u"-n") && strArgs.GetLength() > 2) {
            strArgs = strArgs.Mid(2);
            const int32_t nLowLevel = ParseNumber(strArgs);
            if (nLowLevel > 2 && nLowLevel < g_nMaxBrightness / 2)
                m_nLowLevel = nLowLevel;
        }
        CycleBrightness();
    }

    UnloadBacklightLibrary();
    return false;
}
