// The panel as the companion drives it (the panel device's own code,
// devices/panel/panel.h, without its waits).
//
// The panel is looked for again, with its range and its scale, whenever
// something may have changed them (the registry's Panel or Scale, a plug or
// display change), inside one hold of the registry that is let go at once.
// A level is shown at once or faded over about half a second (at most six
// raw steps, 80 ms apart, the first at once, the last on the target:
// fade_plan.h). It is
// written to the panel's own brightness file; when that is refused for
// permission on a system panel, through logind (LogindSession: one kept
// connection, asynchronous), one step in flight at a time.
//
// A fade yields to any other writer: before each step the panel's
// brightness is read, and a value that the companion did not write ends the
// fade and is reported as the person's choice. Nothing here waits.
#pragma once

#include <limits.h>
#include <stdint.h>

#include "common/scale.h"
#include "follow/fade_plan.h"

struct sd_event;
struct sd_event_source;
class LogindSession;

struct PanelListener {
    void* pContext;
    // What became of a show that had a line to say: shown, or not and why.
    void (*pfnShown)(void* pContext, const char* pszLine, bool bShown, const char* pszWhy);
    // Another writer set the panel to this level (of nMax) during a fade.
    void (*pfnOtherWriter)(void* pContext, int32_t nLevel);
};

class PanelOutput {
public:
    PanelOutput(sd_event* pEvent, LogindSession& logind, const PanelListener& listener);
    ~PanelOutput();
    PanelOutput(const PanelOutput&) = delete;
    PanelOutput& operator=(const PanelOutput&) = delete;

    bool Init();
    // Looks for the panel again, within the caller's hold of the registry
    // (devices/common/device.h), which Panel and Scale are read in.
    void Refresh();
    bool HasPanel() const { return m_szPanel[0] != 0; }
    // The level (of nMax) the panel shows, when it is not what the companion
    // last put there (or the companion has put nothing there yet), or nMax
    // is not the maximum it was last known in, and no change of the
    // companion's is under way; false otherwise.
    bool ReadOtherLevel(int32_t nMax, int32_t* pnLevel);
    // Shows the level (of nMax), ending any fade first. pszLine, when not
    // empty, is said with the outcome once the first write is done.
    void Show(int32_t nLevel, int32_t nMax, bool bFade, const char* pszLine);
    // At the end: a fade's target at once, when the panel's file takes it.
    void Finish();

private:
    static int OnStep(sd_event_source* pSource, uint64_t usNow, void* pContext);
    static void OnLogindDone(void* pContext, bool bDone, const char* pszWhy);
    void Write(int32_t nRaw);
    void Written(bool bDone, const char* pszWhy);
    void Step();
    void CancelFade();
    void Report(bool bShown, const char* pszWhy);

    sd_event* m_pEvent;
    sd_event_source* m_pTimer = nullptr;
    LogindSession& m_logind;
    PanelListener m_listener;

    // The panel found, or none.
    char m_szPanel[NAME_MAX + 1] = {};
    int32_t m_nMaxRaw = 0;
    Scale m_scale = Scale::kLinear;
    bool m_bSaidNone = false;

    // What the companion last put on the panel (-1: nothing yet), and the
    // maximum whose level that raw value was last known as.
    int32_t m_nWritten = -1;
    int32_t m_nKnownMax = 0;
    bool m_bInFlight = false;  // a write through logind awaits its answer
    int32_t m_nInFlight = 0;
    bool m_bStepWaiting = false;  // a step came while a write was in flight

    // The fade under way (fade_plan.h), the maximum its level is of, and
    // the line to say.
    FadePlan m_fade;
    int32_t m_nFadeMax = 0;
    char m_szLine[256] = "";
};
