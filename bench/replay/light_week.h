// A week of light as a laptop's sensor sees it, with the power source in
// use, made from a seed: the same seed gives the same week.
//
// Five working days and a weekend, in autumn (sunrise 7:12, sunset 17:36):
// breakfast under a kitchen lamp while it is dark outside; a walk to the
// station and a train lit by fluorescent tubes; an office desk under
// fluorescent light beside a window, clouds passing over the sun, a desk
// lamp switched on in the afternoon, a meeting room on two days; a lunch
// walk outdoors under trees and buildings; the walk home at dusk; an evening
// at the desk at home with a lamp switched on and off, then the sofa, the
// lamp switched off, and a few minutes in bed in the dark. The weekend: a
// table by the window, a walk in the park, the sofa as the day fades, the
// desk at home. Times move by up to ten minutes from day to day.
//
// Power: external at the office desk, at the table and at the desk at home
// (plugged in 10 s after the laptop is opened there, unplugged 10 s before
// it is closed); battery everywhere else. The laptop is closed between
// places: no samples.
//
// The sensor is read twice a second. It reports lux rounded to 1 lux (to
// 0.1 lux below 10 lux); under fluorescent light each reading of the tubes'
// share wavers by up to ±5 %, as the tubes' flicker beats with the sensor's
// integration time.
#pragma once

#include <cstdint>
#include <vector>

struct LightSample {
    int64_t ms = 0;         // since Monday 00:00
    double lux = 0;         // the light a person sees (no flicker)
    double sensed = 0;      // what the sensor reports
    bool external = false;  // on external power
    bool resumed = false;   // the first sample after the laptop was opened
};

const int64_t SAMPLE_MS = 500;
const int64_t DAY_MS = 24 * 3600 * 1000LL;

// The samples of nDays days (a week: 7), in time order.
std::vector<LightSample> MakeLightWeek(uint64_t seed, int days);

// Deterministic noise from a seed and a key: uniform in [0, 1) and normal.
double Uniform(uint64_t seed, uint64_t key);
double Normal(uint64_t seed, uint64_t key);
