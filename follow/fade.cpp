/*
 * Moves the panel's brightness through a short, precomputed list of raw values. Start fills the
 * list and shows the first value; each Step arms a one-shot timer for the next until m_nNext
 * reaches m_nSteps. Init must have succeeded before a fade starts.
 */
#include "follow/fade.h"

#include <string.h>
#include <time.h>

#include <systemd/sd-event.h>

#include "devices/panel/panel.h"

namespace {

const uint64_t s_usStep = 80000;

}  // namespace

Fade::~Fade()
{
    sd_event_source_unref(m_pTimer);
}

bool Fade::Init(sd_event* pEvent)
{
    if (sd_event_add_time_relative(pEvent, &m_pTimer, CLOCK_MONOTONIC, s_usStep, 1000, OnTimer, this) < 0)
        return false;
    return sd_event_source_set_enabled(m_pTimer, SD_EVENT_OFF) >= 0;
}

void Fade::Start(const char* pszPanel, int32_t nFromRaw, int32_t nToRaw)
{
    Cancel();
    // The length check is what makes the strcpy below fit.
    if (nFromRaw == nToRaw || strlen(pszPanel) >= sizeof(m_szPanel))
        return;
    strcpy(m_szPanel, pszPanel);
    // Evenly spaced raw values, as many as there are raw steps between the
    // two, at most s_nMaxSteps.
    const int64_t nDistance = static_cast<int64_t>(nToRaw) - nFromRaw;
    const int64_t nSteps = nDistance < 0 ? -nDistance : nDistance;
    m_nSteps = nSteps < s_nMaxSteps ? static_cast<int>(nSteps) : s_nMaxSteps;
    // From 100 to 110 gives 101, 103, 105, 106, 108, 110; the last is exactly the target.
    for (int i = 1; i <= m_nSteps; ++i)
        m_anSteps[i - 1] = static_cast<int32_t>(nFromRaw + nDistance * i / m_nSteps);
    m_nNext = 0;
    Step();
}

void Fade::Step()
{
    // Needs a running fade, or the index is out of range. A refused value ends the fade.
    if (!ShowRaw(m_szPanel, m_anSteps[m_nNext])) {
        Cancel();
        return;
    }
    ++m_nNext;
    if (IsRunning()) {
        sd_event_source_set_time_relative(m_pTimer, s_usStep);
        sd_event_source_set_enabled(m_pTimer, SD_EVENT_ONESHOT);
    }
}

void Fade::Finish()
{
    if (!IsRunning())
        return;
    // Skips to the last entry, the target.
    m_nNext = m_nSteps - 1;
    sd_event_source_set_enabled(m_pTimer, SD_EVENT_OFF);
    Step();
}

void Fade::Cancel()
{
    m_nSteps = m_nNext = 0;
    sd_event_source_set_enabled(m_pTimer, SD_EVENT_OFF);
}

int Fade::OnTimer(sd_event_source*, uint64_t, void* pContext)
{
    Fade* pFade = static_cast<Fade*>(pContext);
    if (pFade->IsRunning())
        pFade->Step();
    return 0;
}
