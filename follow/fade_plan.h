// The steps of one fade of the panel, without the clock or the panel: the
// raw values to write, and whether the fade yields to another writer.
// PanelOutput (panel_output.h) writes them on its timer; its tests play
// them by tables.
//
// A fade goes over evenly spaced raw values, as many as there are raw steps
// between its start and its target, at most MAX_STEPS, the last on the
// target (none when start and target are the same); without a fade, or
// without a known start, it is one step, the target. Before each step after the first, the panel's value is read: one
// that the companion did not write ends the fade, as another writer's.
#pragma once

#include <stdint.h>

class FadePlan {
public:
    static const int MAX_STEPS = 6;

    // Plans the steps from nFrom (when bFromKnown) to nTarget, in place of
    // any fade under way.
    void Plan(int32_t nFrom, bool bFromKnown, int32_t nTarget, bool bFade);
    void Cancel() { m_nSteps = m_nNext = 0; }
    // A step is still to be written.
    bool IsUnderWay() const { return m_nNext < m_nSteps; }
    // Its first step has been taken.
    bool HasStarted() const { return m_nNext > 0; }
    // The step to write now; false when none is left. *pbMore tells whether
    // another follows it (the timer is armed for it).
    bool TakeStep(int32_t* pnRaw, bool* pbMore);
    // Whether the fade yields before its next step, given what the panel
    // reads (bRead false: it could not be read) and what the companion last
    // wrote: only a step after the first yields, to a value not its own.
    bool YieldsTo(bool bRead, int32_t nRead, int32_t nWritten) const;
    // The raw value the fade ends on (valid while one is planned).
    int32_t Target() const { return m_anSteps[m_nSteps > 0 ? m_nSteps - 1 : 0]; }

private:
    int32_t m_anSteps[MAX_STEPS] = {};
    int m_nSteps = 0;
    int m_nNext = 0;
};
