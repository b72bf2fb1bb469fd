// The companion's changes of the panel fade instead of jumping: a few raw
// steps about 80 ms apart, the first at once, the last on the target, about
// half a second in all. A timer runs only while a fade does.
#pragma once

#include <limits.h>
#include <stdint.h>

struct sd_event;
struct sd_event_source;

class Fade {
public:
    ~Fade();
    bool Init(sd_event* pEvent);
    // Fades the panel from the raw value it shows to another; a fade under
    // way stops where it is first.
    void Start(const char* pszPanel, int32_t nFromRaw, int32_t nToRaw);
    // Shows the target at once (a change must not start from a step).
    void Finish();
    // Stops where it is (something else has set the panel).
    void Cancel();
    bool IsRunning() const { return m_nNext < m_nSteps; }

private:
    static int OnTimer(sd_event_source* pSource, uint64_t usNow, void* pContext);
    void Step();

    static const int s_nMaxSteps = 6;
    sd_event_source* m_pTimer = nullptr;
    char m_szPanel[NAME_MAX + 1] = {};
    int32_t m_anSteps[s_nMaxSteps] = {};
    int m_nSteps = 0;
    int m_nNext = 0;
};
