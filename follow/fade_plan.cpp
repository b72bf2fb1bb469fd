/*
 * Computes a fade's raw values up front, then hands them out through a cursor that YieldsTo also
 * consults.
 */
#include "follow/fade_plan.h"

void FadePlan::Plan(int32_t nFrom, bool bFromKnown, int32_t nTarget, bool bFade)
{
    // In 64 bits, as the difference of two int32_t values can overflow 32.
    const int64_t nDistance = static_cast<int64_t>(nTarget) - nFrom;
    const int64_t nRawSteps = nDistance < 0 ? -nDistance : nDistance;
    m_nSteps = !bFade || !bFromKnown ? 1 : nRawSteps < MAX_STEPS ? static_cast<int>(nRawSteps) : MAX_STEPS;
    // From 10 to 20: 11, 13, 15, 16, 18, 20; multiplying before dividing makes the last exact.
    for (int i = 1; i <= m_nSteps; ++i)
        m_anSteps[i - 1] = m_nSteps == 1 ? nTarget : static_cast<int32_t>(nFrom + nDistance * i / m_nSteps);
    m_nNext = 0;
}

bool FadePlan::TakeStep(int32_t* pnRaw, bool* pbMore)
{
    if (m_nNext >= m_nSteps)
        return false;
    *pnRaw = m_anSteps[m_nNext++];
    *pbMore = m_nNext < m_nSteps;
    return true;
}

bool FadePlan::YieldsTo(bool bRead, int32_t nRead, int32_t nWritten) const
{
    return m_nNext > 0 && bRead && nRead != nWritten;
}
