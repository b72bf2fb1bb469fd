// How often a person has to correct the level: a week of light (light_week.h)
// replayed in simulated time through pellarin-follow's rules and through two
// reference policies, side by side, each with the same simulated person.
//   replay [--seed N] [--days N] [--reaction SECONDS]
//
// The person prefers a level that rises with the light: base + slope per
// decade of lux (from 1 lux), lower on battery by a fixed offset, clamped to
// 1..10, the three figures drawn from the seed. When the level shown is two
// or more from the preferred one (rounded) for 5 s on end (--reaction), the person runs
// pellarin to show the level they want: the preferred one with a spread of
// 0.35 of a level (normal), rounded. A press is seen by the policy as it is
// by the companion: a run that showed a level.
//
// The policies:
// - Pellarin's rules: FollowRules, fed every reading that differs from the
//   last one (the sensor service reports changes only), its holds fired at
//   their time, its kept levels stored in the settings it started with.
// - Linear: lux averaged over the last 10 s, 0..1,000 lux mapped linearly
//   onto 1..10 and clamped, shown whenever that level changes; no learning
//   (a press stands until the mapping's level changes).
// - Learned curve: a curve of (lux, level) points for each power source,
//   the level interpolated in log lux between points (the end points' levels
//   beyond them), starting from 1 lux: 1 and 10,000 lux: 10. A press adds a
//   point for the light and source in use and removes the points that
//   contradict it (brighter with a lower level, darker with a higher one, or
//   the same light within 0.05 decade). A new level applies when it has been
//   the curve's level for 15 samples on end (7.5 s); a change of power
//   source shows the new curve's level at once.
// Every policy takes the sensor's samples twice a second; a level shown is
// taken as reached at once (the companion's fade of half a second is left
// out of every figure).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "bench/replay/light_week.h"
#include "follow/rules.h"

namespace {

const int kMinLevel = 1;
const int kMaxLevel = 10;
const int kStartLevel = 5;
const int kDiscomfortLevels = 2;

int ClampToLevels(double level)
{
    return std::clamp(static_cast<int>(std::lround(level)), kMinLevel, kMaxLevel);
}

class SimulatedUser {
public:
    SimulatedUser(uint64_t seed, int64_t reactionMs)
        : seed_(seed),
          reactionMs_(reactionMs),
          base_(1.0 + 1.5 * Uniform(seed, 11)),
          slope_(1.5 + 0.7 * Uniform(seed, 12)),
          batteryOffset_(-0.5 - 1.0 * Uniform(seed, 13))
    {
    }
    double Preferred(double lux, bool external) const
    {
        const double position = std::log10(std::max(lux, 1.0));
        return std::clamp(base_ + slope_ * position + (external ? 0 : batteryOffset_), 1.0, 10.0);
    }
    int Choose(double lux, bool external, int64_t ms) const
    {
        return ClampToLevels(Preferred(lux, external) + 0.35 * Normal(seed_ ^ 0x5e1ec7, static_cast<uint64_t>(ms)));
    }
    int64_t ReactionMs() const { return reactionMs_; }
    void Describe() const
    {
        std::printf(
            "  person: level %.2f + %.2f per decade of lux, %.2f on battery; presses after %.1f s %d levels off\n",
            base_, slope_, batteryOffset_, static_cast<double>(reactionMs_) / 1000, kDiscomfortLevels);
    }

private:
    uint64_t seed_;
    int64_t reactionMs_;
    double base_;
    double slope_;
    double batteryOffset_;
};

struct LevelChange {
    int64_t ms;
    int level;
    bool byPress;
};

class Policy {
public:
    virtual ~Policy() = default;
    virtual const char* Name() const = 0;
    virtual void Start(int64_t ms, bool external) = 0;
    virtual void Plug(int64_t ms, bool external) = 0;
    virtual void RunTimers(int64_t) {}
    // A sample of the sensor; changed: it differs from the last one.
    virtual void Sample(int64_t ms, double sensed, bool changed) = 0;
    // The person's pellarin run showed this level.
    void Press(int64_t ms, bool external, int level)
    {
        shown_ = level;
        OnPress(ms, external, level);
    }
    int Shown() const { return shown_; }
    // The policy's own changes of the level since the last call.
    std::vector<LevelChange> TakeChanges()
    {
        std::vector<LevelChange> changes;
        changes.swap(changes_);
        return changes;
    }

protected:
    virtual void OnPress(int64_t ms, bool external, int level) = 0;
    void Show(int64_t ms, int level)
    {
        if (level == shown_)
            return;
        shown_ = level;
        changes_.push_back(LevelChange{ms, level, false});
    }

private:
    int shown_ = kStartLevel;
    std::vector<LevelChange> changes_;
};

class PellarinRules : public Policy {
public:
    const char* Name() const override { return "Pellarin's rules"; }
    void Start(int64_t ms, bool external) override
    {
        FollowActions actions;
        rules_.Start(ms, external, actions);
        Carry(ms, actions);
        kept_.bLightSwitch = true;
        kept_.bMonitors = false;
        kept_.anLevel[SOURCE_EXTERNAL] = kept_.anLevel[SOURCE_BATTERY] = kStartLevel;
        FollowActions settingsActions;
        rules_.OnSettings(ms, &kept_, settingsActions);
        Carry(ms, settingsActions);
    }
    void Plug(int64_t ms, bool external) override
    {
        FollowActions actions;
        rules_.OnPlug(ms, external, actions);
        Carry(ms, actions);
    }
    void RunTimers(int64_t ms) override
    {
        while (holdDue_ >= 0 && holdDue_ <= ms) {
            const int64_t due = holdDue_;
            holdDue_ = -1;
            FollowActions actions;
            rules_.OnHoldDue(due, actions);
            Carry(due, actions);
        }
    }
    void Sample(int64_t ms, double sensed, bool changed) override
    {
        if (!changed)
            return;
        FollowActions actions;
        rules_.OnReading(ms, sensed, false, actions);
        Carry(ms, actions);
    }

private:
    void OnPress(int64_t ms, bool external, int level) override
    {
        FollowActions actions;
        rules_.OnRun(ms, external, external, level, actions);  // the supply agrees with the press
        Carry(ms, actions);
    }
    void Carry(int64_t ms, const FollowActions& actions)
    {
        bool claim = false;
        for (int i = 0; i < actions.nCount; ++i) {
            const FollowAction& action = actions.aAction[i];
            switch (action.kind) {
                case ActionKind::kShow:
                    Show(ms, action.nLevel);
                    break;
                case ActionKind::kKeep:
                    Keep(action.pszName, action.nLevel);
                    break;
                case ActionKind::kArmHold:
                    holdDue_ = action.msDue;
                    break;
                case ActionKind::kClaimSensor:
                    claim = true;
                    break;
                default:
                    break;
            }
        }
        if (claim) {
            FollowActions claimed;
            rules_.OnSensorClaimed(ms, claimed);
            Carry(ms, claimed);
        }
    }
    void Keep(const char16_t* name, int32_t level)
    {
        const std::u16string_view kept(name);
        for (int source = 0; source < 2; ++source) {
            if (kept == SourceLevelName(source))
                kept_.anLevel[source] = level;
            for (int band = 0; band < LIGHT_BANDS; ++band)
                if (kept == BandLevelName(source, band))
                    kept_.aanBand[source][band] = level;
        }
    }

    FollowRules rules_;
    FollowSettings kept_;
    int64_t holdDue_ = -1;
};

class LinearMapping : public Policy {
public:
    const char* Name() const override { return "Linear, 10 s average"; }
    void Start(int64_t, bool) override {}
    void Plug(int64_t, bool) override {}
    void Sample(int64_t ms, double sensed, bool) override
    {
        window_.push_back({ms, sensed});
        sum_ += sensed;
        while (window_.front().ms <= ms - kWindowMs) {
            sum_ -= window_.front().lux;
            window_.pop_front();
        }
        const double average = sum_ / static_cast<double>(window_.size());
        const int target = ClampToLevels(kMinLevel + (kMaxLevel - kMinLevel) * std::min(average, kCeiling) / kCeiling);
        if (target != target_) {
            target_ = target;
            Show(ms, target);
        }
    }

private:
    void OnPress(int64_t, bool, int) override {}

    struct Reading {
        int64_t ms;
        double lux;
    };
    static constexpr int64_t kWindowMs = 10000;
    static constexpr double kCeiling = 1000;
    std::deque<Reading> window_;
    double sum_ = 0;
    int target_ = -1;
};

class LearnedCurve : public Policy {
public:
    const char* Name() const override { return "Learned curve, 15-tick hold"; }
    void Start(int64_t, bool external) override
    {
        for (auto& curve : curves_)
            curve = {{0, kMinLevel}, {4, kMaxLevel}};
        source_ = SourceOf(external);
    }
    void Plug(int64_t ms, bool external) override
    {
        source_ = SourceOf(external);
        pending_ = Target();
        ticks_ = kHoldTicks;
        Show(ms, pending_);
    }
    void Sample(int64_t ms, double sensed, bool) override
    {
        position_ = std::log10(std::max(sensed, 1.0));
        const int target = Target();
        if (target == pending_) {
            ++ticks_;
        } else {
            pending_ = target;
            ticks_ = 1;
        }
        if (ticks_ >= kHoldTicks)
            Show(ms, target);
    }

private:
    struct Point {
        double position;
        double level;
    };
    void OnPress(int64_t, bool external, int level) override
    {
        source_ = SourceOf(external);
        std::vector<Point>& curve = curves_[source_];
        const double here = position_;
        curve.erase(std::remove_if(curve.begin(), curve.end(),
                                   [here, level](const Point& point) {
                                       return std::fabs(point.position - here) < 0.05 ||
                                              (point.position > here && point.level < level) ||
                                              (point.position < here && point.level > level);
                                   }),
                    curve.end());
        curve.push_back(Point{here, static_cast<double>(level)});
        std::sort(curve.begin(), curve.end(), [](const Point& a, const Point& b) { return a.position < b.position; });
        pending_ = level;
        ticks_ = kHoldTicks;
    }
    int Target() const
    {
        const std::vector<Point>& curve = curves_[source_];
        if (position_ <= curve.front().position)
            return ClampToLevels(curve.front().level);
        for (size_t i = 1; i < curve.size(); ++i) {
            if (position_ <= curve[i].position) {
                const Point& low = curve[i - 1];
                const Point& high = curve[i];
                const double share = (position_ - low.position) / (high.position - low.position);
                return ClampToLevels(low.level + share * (high.level - low.level));
            }
        }
        return ClampToLevels(curve.back().level);
    }

    static constexpr int kHoldTicks = 15;
    std::vector<Point> curves_[2];
    int source_ = SOURCE_EXTERNAL;
    double position_ = 0;
    int pending_ = -1;
    int ticks_ = 0;
};

// What happened to one policy over the replay.
struct Tally {
    Policy* policy = nullptr;
    int64_t uncomfortableSince = -1;
    std::vector<LevelChange> levels;  // every change of the level shown, by the policy or a press
    std::vector<int> presses[2];      // presses per day, by source
    int changes = 0;
    // Reversals: a change against the direction of the policy's previous
    // one, within 60 s, while the light (without flicker) stayed within 0.1
    // decade and the power source stayed the same, from 10 s before the
    // previous change (the light that led to it) to this one.
    int reversals = 0;
    int lastDirection = 0;
    int64_t lastChangeMs = 0;

    void Collect(const std::vector<LightSample>& samples, size_t now)
    {
        for (const LevelChange& change : policy->TakeChanges()) {
            const int before = levels.empty() ? kStartLevel : levels.back().level;
            const int direction = change.level > before ? 1 : -1;
            if (direction == -lastDirection && change.ms - lastChangeMs <= 60000 &&
                Steady(samples, now, lastChangeMs - 10000))
                ++reversals;
            lastDirection = direction;
            lastChangeMs = change.ms;
            levels.push_back(change);
            ++changes;
        }
    }
    static bool Steady(const std::vector<LightSample>& samples, size_t now, int64_t sinceMs)
    {
        const double position = std::log10(std::max(samples[now].lux, 0.1));
        double lowest = position;
        double highest = position;
        for (size_t i = now; i > 0 && samples[i - 1].ms >= sinceMs; --i) {
            const LightSample& sample = samples[i - 1];
            if (sample.external != samples[now].external)
                return false;
            lowest = std::min(lowest, std::log10(std::max(sample.lux, 0.1)));
            highest = std::max(highest, std::log10(std::max(sample.lux, 0.1)));
        }
        return highest - lowest <= 0.1;
    }
    int LevelAt(int64_t ms) const
    {
        auto after = std::upper_bound(levels.begin(), levels.end(), ms,
                                      [](int64_t when, const LevelChange& change) { return when < change.ms; });
        return after == levels.begin() ? kStartLevel : std::prev(after)->level;
    }
};

// A lasting change of light: a jump of at least half a decade from one
// sample to the next, after which the light stays within 0.15 decade of
// where it landed for 30 s.
std::vector<int64_t> LastingChanges(const std::vector<LightSample>& samples)
{
    const int64_t steadyMs = 30000;
    std::vector<int64_t> changes;
    auto position = [](const LightSample& sample) { return std::log10(std::max(sample.lux, 0.1)); };
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].resumed || std::fabs(position(samples[i]) - position(samples[i - 1])) < 0.5)
            continue;
        bool steady = true;
        size_t j = i + 1;
        for (; j < samples.size() && samples[j].ms <= samples[i].ms + steadyMs && steady; ++j)
            steady = !samples[j].resumed && std::fabs(position(samples[j]) - position(samples[i])) <= 0.15;
        if (steady && j < samples.size() && samples[j - 1].ms >= samples[i].ms + steadyMs)
            changes.push_back(samples[i].ms);
    }
    return changes;
}

struct Latency {
    std::vector<double> seconds;
    double Percentile(double share) const
    {
        if (seconds.empty())
            return NAN;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
        return sorted[std::max<size_t>(rank, 1) - 1];
    }
};

Latency MeasureLatency(const Tally& tally, const std::vector<int64_t>& lightChanges)
{
    const int64_t windowMs = 30000;
    Latency latency;
    for (int64_t start : lightChanges) {
        const int before = tally.LevelAt(start - 1);
        const int final = tally.LevelAt(start + windowMs);
        if (final == before)
            continue;
        int64_t last = -1;
        bool pressed = false;
        for (const LevelChange& change : tally.levels) {
            if (change.ms < start || change.ms > start + windowMs)
                continue;
            pressed = pressed || change.byPress;
            last = change.ms;
        }
        if (!pressed && last >= 0)
            latency.seconds.push_back(static_cast<double>(last - start) / 1000);
    }
    return latency;
}

// Until the person stops correcting, for one source: the presses before the
// first day that used the source for an hour or more without a press; then
// the presses per day over that day and the days after it that used the
// source for an hour or more.
void Learning(const std::vector<int>& presses, const std::vector<int64_t>& useMs, char* learned, size_t learnedSize,
              char* after, size_t afterSize)
{
    const int64_t hourMs = 3600 * 1000;
    int before = 0;
    size_t quietDay = presses.size();
    for (size_t day = 0; day < presses.size(); ++day) {
        if (useMs[day] >= hourMs && presses[day] == 0) {
            quietDay = day;
            break;
        }
        before += presses[day];
    }
    if (quietDay == presses.size()) {
        std::snprintf(learned, learnedSize, "%d, never", before);
        std::snprintf(after, afterSize, "-");
        return;
    }
    int later = 0;
    int days = 0;
    for (size_t day = quietDay; day < presses.size(); ++day) {
        if (useMs[day] < hourMs)
            continue;
        later += presses[day];
        ++days;
    }
    std::snprintf(learned, learnedSize, "%d (day %zu)", before, quietDay + 1);
    std::snprintf(after, afterSize, "%.2f", static_cast<double>(later) / days);
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 1;
    int days = 7;
    int64_t reactionMs = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) {
            days = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--reaction") == 0 && i + 1 < argc) {
            reactionMs = std::max<int64_t>(SAMPLE_MS, std::llround(std::atof(argv[++i]) * 1000));
        } else {
            std::fprintf(stderr, "usage: replay [--seed N] [--days N] [--reaction SECONDS]\n");
            return 2;
        }
    }

    const std::vector<LightSample> samples = MakeLightWeek(seed, days);
    const SimulatedUser user(seed, reactionMs);
    PellarinRules pellarin;
    LinearMapping linear;
    LearnedCurve curve;
    Policy* const policies[] = {&pellarin, &linear, &curve};
    std::vector<Tally> tallies(3);
    for (size_t i = 0; i < tallies.size(); ++i) {
        tallies[i].policy = policies[i];
        for (auto& perDay : tallies[i].presses)
            perDay.assign(static_cast<size_t>(days), 0);
    }
    std::vector<int64_t> useMs[2];
    for (auto& perDay : useMs)
        perDay.assign(static_cast<size_t>(days), 0);

    double lastSensed = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        const LightSample& sample = samples[i];
        const bool plugChanged = i > 0 && sample.external != samples[i - 1].external;
        const bool changed = sample.sensed != lastSensed;
        lastSensed = sample.sensed;
        const int source = SourceOf(sample.external);
        const size_t day = static_cast<size_t>(sample.ms / DAY_MS);
        useMs[source][day] += SAMPLE_MS;
        const int preferred = ClampToLevels(user.Preferred(sample.lux, sample.external));
        for (Tally& tally : tallies) {
            Policy& policy = *tally.policy;
            if (i == 0)
                policy.Start(sample.ms, sample.external);
            policy.RunTimers(sample.ms);
            if (plugChanged)
                policy.Plug(sample.ms, sample.external);
            policy.Sample(sample.ms, sample.sensed, changed);
            tally.Collect(samples, i);

            if (sample.resumed || std::abs(policy.Shown() - preferred) < kDiscomfortLevels) {
                tally.uncomfortableSince =
                    sample.resumed && std::abs(policy.Shown() - preferred) >= kDiscomfortLevels ? sample.ms : -1;
                continue;
            }
            if (tally.uncomfortableSince < 0)
                tally.uncomfortableSince = sample.ms;
            if (sample.ms - tally.uncomfortableSince < user.ReactionMs())
                continue;
            const int chosen = user.Choose(sample.lux, sample.external, sample.ms);
            policy.Press(sample.ms, sample.external, chosen);
            tally.levels.push_back(LevelChange{sample.ms, chosen, true});
            ++tally.presses[source][day];
            tally.uncomfortableSince = -1;
            tally.Collect(samples, i);
        }
    }

    const std::vector<int64_t> lightChanges = LastingChanges(samples);
    double hoursInUse = 0;
    for (const auto& perDay : useMs)
        for (int64_t ms : perDay)
            hoursInUse += static_cast<double>(ms) / 3600000;

    std::printf("Learning, replayed: %d days of light (seed %llu), %.1f hours in use, %zu lasting changes of light\n",
                days, static_cast<unsigned long long>(seed), hoursInUse, lightChanges.size());
    user.Describe();
    std::printf("  %-28s %-23s %-15s %-10s %-22s %s\n", "", "presses until quiet", "then per day", "reversals",
                "to final level (s)", "shows");
    std::printf("  %-28s %-11s %-11s %-7s %-7s %-10s %-6s %-6s %-8s %s\n", "policy", "AC", "battery", "AC", "battery",
                "(steady)", "median", "p95", "(of)", "per hour");
    for (const Tally& tally : tallies) {
        char learned[2][40];
        char after[2][16];
        for (int source = 0; source < 2; ++source)
            Learning(tally.presses[source], useMs[source], learned[source], sizeof(learned[source]), after[source],
                     sizeof(after[source]));
        const Latency latency = MeasureLatency(tally, lightChanges);
        std::printf("  %-28s %-11s %-11s %-7s %-7s %-10d %-6.1f %-6.1f %-8zu %.1f\n", tally.policy->Name(), learned[0],
                    learned[1], after[0], after[1], tally.reversals, latency.Percentile(0.5), latency.Percentile(0.95),
                    latency.seconds.size(), static_cast<double>(tally.changes) / hoursInUse);
    }
    std::printf("  presses on each day, AC/battery:\n");
    for (const Tally& tally : tallies) {
        std::printf("    %-28s", tally.policy->Name());
        for (size_t day = 0; day < static_cast<size_t>(days); ++day)
            std::printf(" %2d/%-2d", tally.presses[SOURCE_EXTERNAL][day], tally.presses[SOURCE_BATTERY][day]);
        std::printf("\n");
    }
    return 0;
}
