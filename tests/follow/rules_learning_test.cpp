// What the stored levels give the bands around them: whatever is stored, a
// brighter band never gets a darker level than a dimmer one. And whatever
// the choices taught the curves, a light that flickers never moves the level
// back and forth.
#include <cmath>
#include <gtest/gtest.h>

#include "common/light_bands.h"
#include "common/light_curve.h"
#include "follow/rules.h"

namespace {

TEST(LightLearning, LevelsNeverFallAsTheLightRises)
{
    // Every way of storing levels 1, 5 or 10 (or none) in the six bands,
    // kept rising as the companion keeps them.
    const int32_t choices[] = {-1, 1, 5, 10};
    int32_t stored[LIGHT_BANDS];
    for (int pattern = 0; pattern < 4 * 4 * 4 * 4 * 4 * 4; ++pattern) {
        int32_t highest = 0;
        bool rising = true;
        for (int band = 0, rest = pattern; band < LIGHT_BANDS; ++band, rest /= 4) {
            stored[band] = choices[rest % 4];
            rising = rising && (stored[band] < 0 || stored[band] >= highest);
            highest = stored[band] > highest ? stored[band] : highest;
        }
        if (!rising)
            continue;
        const DeviceLimits limits = {1, 10};
        auto level = [&](int band) { return CarriedOverLevel(stored, BandCentre(band), limits); };
        for (int band = 1; band < LIGHT_BANDS; ++band)
            EXPECT_GE(level(band), level(band - 1)) << "pattern " << pattern;
        for (int band = 0; band < LIGHT_BANDS; ++band) {
            EXPECT_GE(level(band), 1);
            EXPECT_LE(level(band), 10);
        }
    }
}

// The rules, on mains with limits 1..10, following the light, with their
// holds fired at their time, as the companion's loop fires them.
class Driven {
public:
    Driven()
    {
        FollowSettings settings;
        settings.limits = {1, 10};
        settings.bLightSwitch = true;
        FollowActions actions;
        m_rules.Start(0, true, actions);
        m_rules.OnSettings(0, &settings, actions);
        m_rules.OnSensorClaimed(0, actions);
    }
    void Reading(Millis t, double lux)
    {
        FireHold(t);
        FollowActions actions;
        m_rules.OnReading(t, lux, false, actions);
        Carry(actions);
    }
    void Run(Millis t, int32_t level)
    {
        FireHold(t);
        FollowActions actions;
        m_rules.OnRun(t, true, true, level, actions);
        Carry(actions);
    }
    int32_t Shown() const { return m_rules.ShownLevel(); }

private:
    void FireHold(Millis t)
    {
        while (m_due >= 0 && m_due <= t) {
            const Millis due = m_due;
            m_due = -1;
            FollowActions actions;
            m_rules.OnHoldDue(due, actions);
            Carry(actions);
        }
    }
    void Carry(const FollowActions& actions)
    {
        for (int i = 0; i < actions.nCount; ++i)
            if (actions.aAction[i].kind == ActionKind::kArmHold)
                m_due = actions.aAction[i].msDue;
    }

    FollowRules m_rules;
    Millis m_due = -1;
};

TEST(LightLearning, AFlickeringLightNeverMovesTheLevel)
{
    uint64_t state = 2026;
    auto uniform = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int week = 0; week < 100; ++week) {
        // Choices at random lights, half of them within a quarter of the
        // room's light either way: the curve there is as steep as choices
        // make it.
        const double lux = pow(10, 4.5 * uniform());
        Driven rules;
        Millis t = 0;
        for (int choice = 0; choice < 8; ++choice, t += 4000) {
            rules.Reading(t, choice % 2 ? lux * pow(10, 0.2 * uniform() - 0.1) : pow(10, 4.5 * uniform()));
            rules.Run(t + 3000, 1 + static_cast<int32_t>(10 * uniform()));
        }
        // The room, settled; then ten minutes of its light flickering by up
        // to 5 % at each reading.
        for (Millis end = t + 10000; t < end; t += 500)
            rules.Reading(t, lux);
        // The level may still move once, when the flicker first takes the
        // light far enough from the last choice's; it never goes back.
        int32_t shown = rules.Shown();
        int32_t left = -1;
        for (Millis end = t + 600000; t < end; t += 500) {
            rules.Reading(t, lux * (0.95 + 0.1 * uniform()));
            if (rules.Shown() == shown)
                continue;
            ASSERT_NE(rules.Shown(), left)
                << "back to " << left << ": week " << week << " at " << lux << " lux, " << t << " ms";
            left = shown;
            shown = rules.Shown();
        }
    }
}

}  // namespace
