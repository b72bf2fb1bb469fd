// What one choice teaches the bands around it: whatever is stored, a
// brighter band never gets a darker level than a dimmer one.
#include <gtest/gtest.h>

#include "common/light_bands.h"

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
        for (int band = 1; band < LIGHT_BANDS; ++band)
            EXPECT_GE(BandLevel(stored, band, 1, 10), BandLevel(stored, band - 1, 1, 10)) << "pattern " << pattern;
        for (int band = 0; band < LIGHT_BANDS; ++band) {
            EXPECT_GE(BandLevel(stored, band, 1, 10), 1);
            EXPECT_LE(BandLevel(stored, band, 1, 10), 10);
        }
    }
}

}  // namespace
