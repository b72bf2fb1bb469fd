/*
 * Makes simulated light readings from a seed, day by day. MakeLightWeek gets a day's sky from
 * MakeDay and its places from ScenesOf, then walks through the scenes in half-second steps, asking
 * LightAt for the light at that moment. Noise comes from hashing the seed with a key, not from a
 * shared generator, so skipping a sample does not disturb the others. Within one Draws object the
 * keys are counted up, so adding or moving a draw changes those after it.
 */
#include "bench/replay/light_week.h"

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;
const double kSunrise = 7.2;
const double kSunset = 17.6;
const int64_t kPlugMs = 10000;

// The SplitMix64 step. It relies on unsigned wrap-around, and distinct inputs give distinct
// outputs because its operations can all be undone.
uint64_t Mix(uint64_t value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

enum class Place { kKitchen, kOutdoors, kTrain, kOffice, kMeetingRoom, kHomeDesk, kSofa, kBed, kWindowTable };

struct Scene {
    double startHour;
    double endHour;
    Place place;
    bool external;
    // A lamp (the desk lamp, or the sofa's lamp) lit in these intervals.
    double lampOn[2][2];
};

// A cloud over the sun: its shade comes and goes over half a minute.
struct Cloud {
    // Full shade lasts from startHour to endHour; the ramps lie outside. The factor is the share
    // of light let through.
    double startHour;
    double endHour;
    double factor;
};

struct Day {
    int index;
    double overcast;  // the day's sky, 1 for clear
    std::vector<Cloud> clouds;
};

// Counter-based noise keys, so that each draw is independent of the others.
class Draws {
public:
    // The shift clears the low 16 bits for the counter, leaving a stream 65,536 draws before its
    // keys run into another range.
    Draws(uint64_t seed, uint64_t stream) : seed_(seed), next_(Mix(stream) << 16) {}
    double Uniform(double low, double high) { return low + (high - low) * ::Uniform(seed_, next_++); }

private:
    uint64_t seed_;
    uint64_t next_;
};

double OutdoorClearSky(double hour)
{
    if (hour >= kSunrise && hour <= kSunset) {
        // Runs from 0 at sunrise through 1 at 12.4 h and back, so the light peaks at 25,400 lux
        // and meets the twilight curve at 400.
        const double elevation = std::sin(kPi * (hour - kSunrise) / (kSunset - kSunrise));
        return 400 + 25000 * std::pow(elevation, 1.5);
    }
    // Twilight: four decades an hour from the 400 lux of sunset.
    const double hoursFromSun = hour < kSunrise ? kSunrise - hour : hour - kSunset;
    // A quarter of an hour after sunset gives 40 lux; the floor of 0.05 is reached in just under
    // an hour.
    return std::max(0.05, 400 * std::pow(10.0, -4 * hoursFromSun));
}

double CloudFactor(const Day& day, double hour)
{
    double factor = day.overcast;
    const double rampHours = 30.0 / 3600;
    for (const Cloud& cloud : day.clouds) {
        if (hour <= cloud.startHour - rampHours || hour >= cloud.endHour + rampHours)
            continue;
        double depth = 1;  // how far into the cloud's shade, 0 to 1
        if (hour < cloud.startHour)
            depth = (hour - (cloud.startHour - rampHours)) / rampHours;
        else if (hour > cloud.endHour)
            depth = ((cloud.endHour + rampHours) - hour) / rampHours;
        // The power makes the ramp even in decades: a factor of 0.36 at depth 0.5 lets 0.6
        // through.
        factor *= std::pow(cloud.factor, depth);
    }
    return factor;
}

bool LampOn(const Scene& scene, double hour)
{
    // Intervals are half-open, so the unused {-1, -1} never matches.
    for (const auto& interval : scene.lampOn)
        if (hour >= interval[0] && hour < interval[1])
            return true;
    return false;
}

// The light of a place: all of it, and the share of fluorescent tubes.
void LightAt(const Scene& scene, const Day& day, double hour, uint64_t seed, double& lux, double& fluorescent)
{
    const double daylight = OutdoorClearSky(hour) * CloudFactor(day, hour);
    const bool lamp = LampOn(scene, hour);
    fluorescent = 0;
    switch (scene.place) {
        case Place::kKitchen:
            lux = 150 + daylight * 0.01;
            break;
        case Place::kOutdoors: {
            // Walking under trees and past buildings: a stretch of 45 s in shade
            // now and then; street lights after dark.
            const uint64_t stretch = static_cast<uint64_t>(hour * 80);
            // Samples in one stretch share a key, so the shade holds steady for 45 s. A day has at
            // most 1,920 stretches, far below the multiplier, so days do not share keys.
            const bool shade = Uniform(seed, Mix(static_cast<uint64_t>(day.index) * 1000003 + stretch)) < 0.3;
            lux = std::max(8.0, daylight * (shade ? 0.25 : 1.0));
            break;
        }
        case Place::kTrain:
            fluorescent = 220;
            lux = fluorescent + daylight * 0.005;
            break;
        case Place::kOffice:
            fluorescent = 380;
            // With 20,000 lux outside and the lamp on: 380 + 300 + 250 = 930 lux.
            lux = fluorescent + daylight * 0.015 + (lamp ? 250 : 0);
            break;
        case Place::kMeetingRoom:
            fluorescent = 500;
            lux = fluorescent;
            break;
        case Place::kHomeDesk:
            lux = 60 + daylight * 0.01 + (lamp ? 300 : 0);
            break;
        case Place::kSofa:
            lux = 0.5 + daylight * 0.01 + (lamp ? 35 : 0);
            break;
        case Place::kBed:
            lux = 0.4;
            break;
        case Place::kWindowTable:
            lux = 5 + daylight * 0.04;
            break;
    }
}

std::vector<Scene> ScenesOf(const Day& day, uint64_t seed)
{
    // The offset keeps these draws off MakeDay's streams for runs of up to 100 days.
    Draws draws(seed, 100 + static_cast<uint64_t>(day.index));
    // In hours. Each call draws anew; scenes that share one stored value move together and keep
    // their gaps.
    auto jitter = [&draws]() { return draws.Uniform(-10, 10) / 60; };
    const double none[2][2] = {{-1, -1}, {-1, -1}};
    std::vector<Scene> scenes;
    // The returned pointer holds only until the next add, which may reallocate the vector, so set
    // a scene's lamps before adding another.
    auto add = [&scenes, &none](double start, double end, Place place, bool external) {
        Scene scene{start, end, place, external, {}};
        std::copy(&none[0][0], &none[0][0] + 4, &scene.lampOn[0][0]);
        scenes.push_back(scene);
        return &scenes.back();
    };
    const bool weekend = day.index % 7 >= 5;
    if (!weekend) {
        const double morning = jitter();
        add(6.9 + morning, 7.5 + morning, Place::kKitchen, false);
        add(8.0 + morning, 8.2 + morning, Place::kOutdoors, false);
        add(8.2 + morning, 8.55 + morning, Place::kTrain, false);
        const bool meeting = day.index % 7 == 1 || day.index % 7 == 3;
        if (meeting) {
            add(8.7 + morning, 10.0, Place::kOffice, true);
            add(10.0, 11.0, Place::kMeetingRoom, false);
            add(11.05, 12.5, Place::kOffice, true);
        } else {
            add(8.7 + morning, 12.5, Place::kOffice, true);
        }
        const double lunch = jitter();
        add(12.5 + lunch, 13.1 + lunch, Place::kOutdoors, false);
        Scene* afternoon = add(13.2 + lunch, 17.4, Place::kOffice, true);
        afternoon->lampOn[0][0] = draws.Uniform(14.0, 15.0);
        afternoon->lampOn[0][1] = afternoon->lampOn[0][0] + draws.Uniform(0.1, 0.5);
        // The first interval ends by 15.5 at the latest, so the two cannot overlap.
        afternoon->lampOn[1][0] = draws.Uniform(15.5, 16.5);
        afternoon->lampOn[1][1] = 17.4;
        const double evening = jitter();
        add(17.5 + evening, 17.7 + evening, Place::kOutdoors, false);
        add(17.7 + evening, 18.1 + evening, Place::kTrain, false);
        Scene* desk = add(19.5 + evening, 21.0, Place::kHomeDesk, true);
        desk->lampOn[0][0] = 19.5 + evening + draws.Uniform(0.05, 0.3);
        desk->lampOn[0][1] = desk->lampOn[0][0] + draws.Uniform(0.2, 0.6);
        // Even with the largest draws the lamp is lit again by about 20.77, before the scene ends
        // at 21.0.
        desk->lampOn[1][0] = desk->lampOn[0][1] + draws.Uniform(0.05, 0.2);
        desk->lampOn[1][1] = 21.0;
        Scene* sofa = add(21.1, 22.5 + evening, Place::kSofa, false);
        sofa->lampOn[0][0] = 21.1;
        sofa->lampOn[0][1] = 22.2 + evening;
        add(22.9 + evening, 23.2 + evening, Place::kBed, false);
    } else {
        const double morning = jitter();
        add(9.0 + morning, 12.0 + morning, Place::kWindowTable, true);
        add(14.0 + jitter(), 15.3, Place::kOutdoors, false);
        Scene* sofa = add(16.0, 18.5 + jitter(), Place::kSofa, false);
        sofa->lampOn[0][0] = draws.Uniform(17.5, 18.0);
        // Later than the scene's end, so the lamp stays lit until the laptop is closed.
        sofa->lampOn[0][1] = 24;
        const double evening = jitter();
        Scene* desk = add(20.0 + evening, 22.5, Place::kHomeDesk, true);
        desk->lampOn[0][0] = 20.0 + evening;
        desk->lampOn[0][1] = draws.Uniform(21.0, 21.5);
        desk->lampOn[1][0] = desk->lampOn[0][1] + draws.Uniform(0.1, 0.4);
        desk->lampOn[1][1] = 22.5;
        add(23.0 + evening, 23.3 + evening, Place::kBed, false);
    }
    return scenes;
}

Day MakeDay(int index, uint64_t seed)
{
    Draws draws(seed, static_cast<uint64_t>(index));
    Day day{index, draws.Uniform(0.3, 1.0), {}};
    // Clouds passing: a few an hour through the day, each for one to six
    // minutes, taking a third to two thirds of the sun's light.
    for (double hour = kSunrise; hour < kSunset;) {
        // The gap is added after the loop's test, so the last cloud may start after sunset. Gap
        // and cloud average 26 minutes together, about 24 clouds a day.
        hour += draws.Uniform(5, 40) / 60;
        const double length = draws.Uniform(1, 6) / 60;
        day.clouds.push_back(Cloud{hour, hour + length, draws.Uniform(0.35, 0.65)});
        hour += length;
    }
    return day;
}

double Rounded(double lux)
{
    // The limit is tested before rounding: 9.96 becomes 10.0, 12.4 becomes 12.
    return lux < 10 ? std::round(lux * 10) / 10 : std::round(lux);
}

}  // namespace

double Uniform(uint64_t seed, uint64_t key)
{
    // The top 53 bits over 2^53 fit a double exactly, so the result stays below 1.
    return static_cast<double>(Mix(Mix(seed) ^ key) >> 11) / 9007199254740992.0;
}

// The floor of 1e-12 keeps the logarithm finite when the first draw is 0, and limits the result to
// about 7.4 either way.
double Normal(uint64_t seed, uint64_t key)
{
    // Box-Muller from two independent draws.
    const double first = std::max(Uniform(seed, Mix(key) ^ 1), 1e-12);
    const double second = Uniform(seed, Mix(key) ^ 2);
    return std::sqrt(-2 * std::log(first)) * std::cos(2 * kPi * second);
}

std::vector<LightSample> MakeLightWeek(uint64_t seed, int days)
{
    std::vector<LightSample> samples;
    for (int index = 0; index < days; ++index) {
        const Day day = MakeDay(index, seed);
        for (const Scene& scene : ScenesOf(day, seed)) {
            const int64_t dayStart = index * DAY_MS;
            // Rounds down to the half-second grid, so 25,000,740 ms becomes 25,000,500. Scenes
            // that meet then continue on the same grid.
            const int64_t start = dayStart + static_cast<int64_t>(scene.startHour * 3600000) / SAMPLE_MS * SAMPLE_MS;
            const int64_t end = dayStart + static_cast<int64_t>(scene.endHour * 3600000);
            for (int64_t ms = start; ms < end; ms += SAMPLE_MS) {
                // Scenes can overlap: lunch may begin up to ten minutes before 12.5, when the
                // office scene ends. The earlier scene wins and times stay strictly increasing.
                if (!samples.empty() && ms <= samples.back().ms)
                    continue;
                LightSample sample;
                sample.ms = ms;
                // Plugged in 10 s after opening the laptop at a desk, and
                // unplugged 10 s before closing it.
                sample.external = scene.external && ms >= start + kPlugMs && ms < end - kPlugMs;
                // Scenes that follow on without a gap, such as the walk and the train, do not
                // count as reopening the laptop.
                sample.resumed = samples.empty() || ms - samples.back().ms > SAMPLE_MS;
                double fluorescent = 0;
                LightAt(scene, day, static_cast<double>(ms - dayStart) / 3600000, seed, sample.lux, fluorescent);
                // At the office's 380 lux of tubes this is up to 19 lux either way. Only the
                // sensed value gets it; lux stays steady.
                const double flicker = fluorescent * 0.05 * (2 * Uniform(seed ^ 0xf1, static_cast<uint64_t>(ms)) - 1);
                sample.sensed = Rounded(sample.lux + flicker);
                samples.push_back(sample);
            }
        }
    }
    return samples;
}
