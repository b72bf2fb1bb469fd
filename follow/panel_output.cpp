/*
 * Moves the panel's raw brightness towards a target, one step at a time. Show plans the way and
 * takes the first step; Step writes one value and arms the timer while more remain. Write tries
 * the panel's file, then logind where the failure allows it, and both routes end in Written, which
 * reports the outcome and drops the fade on failure. m_nWritten ties these together: a reading
 * that differs from it is another writer's. Init comes first, since it makes the timer.
 */
#include "follow/panel_output.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <systemd/sd-event.h>

#include "devices/panel/panel.h"
#include "follow/logind_session.h"
#include "follow/stored.h"

namespace {

const uint64_t STEP_USEC = 80000;

}  // namespace

PanelOutput::PanelOutput(sd_event* pEvent, LogindSession& logind, const PanelListener& listener)
    : m_pEvent(pEvent), m_logind(logind), m_listener(listener)
{
}

PanelOutput::~PanelOutput()
{
    sd_event_source_disable_unref(m_pTimer);
}

bool PanelOutput::Init()
{
    // A new time source starts enabled for one shot, so it is switched off until a step arms it.
    return sd_event_add_time_relative(m_pEvent, &m_pTimer, CLOCK_MONOTONIC, STEP_USEC, 1000, OnStep, this) >= 0 &&
           sd_event_source_set_enabled(m_pTimer, SD_EVENT_OFF) >= 0;
}

void PanelOutput::Refresh()
{
    char szFound[sizeof(m_szPanel)] = "";
    PanelRaw raw;
    // Panels come and go while the companion runs; Panel and Scale may have
    // changed in the registry. A registry that cannot be read changes
    // nothing: the panel found before is kept.
    if (!CanReadRegistry())
        return;
    ForgetPanel();
    const char* pszPanel = FindPanel(!m_bSaidNone);
    if (pszPanel != nullptr && ReadPanelRaw(pszPanel, &raw))
        snprintf(szFound, sizeof(szFound), "%s", pszPanel);
    m_bSaidNone = szFound[0] == 0;
    // Another panel, or none: a fade planned in the old panel's raw values means nothing here, and
    // -1 makes the next reading count as unknown.
    if (strcmp(szFound, m_szPanel) != 0) {
        CancelFade();
        m_nWritten = -1;
        memcpy(m_szPanel, szFound, sizeof(m_szPanel));
    }
    m_nMaxRaw = raw.nMaxRaw;
    m_scale = raw.scale;
}

bool PanelOutput::ReadOtherLevel(int32_t nMax, int32_t* pnLevel)
{
    int32_t nRaw = 0;
    // The same raw value still counts as news when nMax differs, because it then stands for
    // another level. Once answered, it is not answered again until one of the two changes.
    if (m_szPanel[0] == 0 || m_fade.IsUnderWay() || m_bInFlight || !ReadPanelRequested(m_szPanel, &nRaw) ||
        (nRaw == m_nWritten && nMax == m_nKnownMax))
        return false;
    m_nWritten = nRaw;  // known from now on
    m_nKnownMax = nMax;
    *pnLevel = ScaleRawToLevel(m_scale, nRaw, nMax, m_nMaxRaw);
    return true;
}

void PanelOutput::Show(int32_t nLevel, int32_t nMax, bool bFade, const char* pszLine)
{
    CancelFade();
    snprintf(m_szLine, sizeof(m_szLine), "%s", pszLine);
    if (m_szPanel[0] == 0) {
        // A desktop's screens are its monitors, which have their level.
        Report(HasNoPanel(), HasNoPanel() ? nullptr : "no backlight to show it on");
        return;
    }
    const int32_t nTarget = ScaleLevelToRaw(m_scale, nLevel, nMax, m_nMaxRaw);
    m_nFadeMax = nMax;
    m_nKnownMax = nMax;
    int32_t nFrom = 0;
    const bool bRead = ReadPanelRequested(m_szPanel, &nFrom);
    // A write in flight can still move the panel off this reading, so a match is trusted only when
    // none is.
    if (bRead && nFrom == nTarget && !m_bInFlight) {
        m_nWritten = nTarget;  // there already (a run has just put it there)
        Report(true, nullptr);
        return;
    }
    m_fade.Plan(nFrom, bRead, nTarget, bFade);
    Step();
}

void PanelOutput::Finish()
{
    if (!m_fade.IsUnderWay() || m_bInFlight)
        return;
    const int32_t nTarget = m_fade.Target();
    CancelFade();
    // Only the file is tried here. When it refuses, m_nWritten keeps the value that was last
    // known.
    if (WritePanelFile(m_szPanel, nTarget) == 0)
        m_nWritten = nTarget;
}

int PanelOutput::OnStep(sd_event_source*, uint64_t, void* pContext)
{
    static_cast<PanelOutput*>(pContext)->Step();
    return 0;
}

void PanelOutput::Step()
{
    if (!m_fade.IsUnderWay())
        return;
    if (m_bInFlight) {
        m_bStepWaiting = true;  // taken up when the write in flight is answered
        return;
    }
    // Someone else has set the panel since the last step: the fade yields,
    // and what they set is theirs. (Before the first, nothing is read.)
    int32_t nRead = 0;
    const bool bRead = m_fade.HasStarted() && ReadPanelRequested(m_szPanel, &nRead);
    if (m_fade.YieldsTo(bRead, nRead, m_nWritten)) {
        CancelFade();
        // Taking their value as known keeps ReadOtherLevel from reporting it a second time. The
        // listener is called last, so a Show made from it finds the old fade already ended.
        m_nWritten = nRead;
        m_listener.pfnOtherWriter(m_listener.pContext, ScaleRawToLevel(m_scale, nRead, m_nFadeMax, m_nMaxRaw));
        return;
    }
    int32_t nRaw = 0;
    bool bMore = false;
    m_fade.TakeStep(&nRaw, &bMore);
    // Armed before the write, because a failed write cancels the fade and switches the timer off;
    // arming afterwards would start it again.
    if (bMore) {
        sd_event_source_set_time_relative(m_pTimer, STEP_USEC);
        sd_event_source_set_enabled(m_pTimer, SD_EVENT_ONESHOT);
    }
    Write(nRaw);
}

void PanelOutput::Write(int32_t nRaw)
{
    const int nResult = WritePanelFile(m_szPanel, nRaw);
    if (nResult == 0) {
        m_nWritten = nRaw;
        Written(true, nullptr);
        return;
    }
    char szWhy[200];
    snprintf(szWhy, sizeof(szWhy), "writing its brightness: %s", DescribeWriteFailure(nResult));
    if (!MayAskLogind(nResult)) {
        Written(false, szWhy);
        return;
    }
    // Set before the call, so that an answer given from inside it would still find the flag to
    // clear.
    m_bInFlight = true;
    m_nInFlight = nRaw;
    m_logind.SetBrightness(m_szPanel, static_cast<uint32_t>(nRaw), OnLogindDone, this);
}

void PanelOutput::OnLogindDone(void* pContext, bool bDone, const char* pszWhy)
{
    PanelOutput* pOutput = static_cast<PanelOutput*>(pContext);
    pOutput->m_bInFlight = false;
    if (bDone)
        pOutput->m_nWritten = pOutput->m_nInFlight;
    char szWhy[300];
    snprintf(szWhy, sizeof(szWhy), "writing its brightness was refused, and logind: %s",
             pszWhy != nullptr ? pszWhy : "no reason given");
    pOutput->Written(bDone, bDone ? nullptr : szWhy);
}

void PanelOutput::Written(bool bDone, const char* pszWhy)
{
    Report(bDone, pszWhy);
    if (!bDone) {
        CancelFade();
        return;
    }
    if (m_bStepWaiting) {
        // Cleared before stepping: Step can return here through Write, and a flag still set would
        // take the next step without the timer's wait.
        m_bStepWaiting = false;
        Step();
    }
}

void PanelOutput::CancelFade()
{
    m_fade.Cancel();
    m_bStepWaiting = false;
    sd_event_source_set_enabled(m_pTimer, SD_EVENT_OFF);
}

void PanelOutput::Report(bool bShown, const char* pszWhy)
{
    if (m_szLine[0] == 0)
        return;
    // The listener gets a copy, and the member is emptied first, so a Show made from the callback
    // can store its own line without changing or losing either.
    char szLine[sizeof(m_szLine)];
    memcpy(szLine, m_szLine, sizeof(szLine));
    m_szLine[0] = 0;  // said once, after the first write
    m_listener.pfnShown(m_listener.pContext, szLine, bShown, pszWhy);
}
