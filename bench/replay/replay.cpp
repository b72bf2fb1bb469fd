// How often a person has to correct the level: a week of light (light_week.h)
// replayed in simulated time through pellarin-follow's rules and through three
// reference policies, side by side, each with the same simulated person.
//   replay [--seed N] [--days N] [--reaction SECONDS] [--person SHAPE]
//   replay --seeds 1-8 --reactions 3,5,10,20 --person log,saturating,steps
//
// One week, one reaction time and one person: the week's table, with the
// presses on each day. More (--seeds A-B,C..., --reactions S,S..., a list
// of people): a summary for each person, every week replayed at every
// reaction time, the presses summed by reaction time, the reversals and
// shows summed, the times to the final level pooled.
//
// The person prefers a level that rises with the light: base + slope per
// decade of lux (from 1 lux), lower on battery by a fixed offset, clamped to
// 1..10, the three figures drawn from the seed (--person log). Two other
// people (--person), with the same battery offset and spread, their own
// figures drawn from a stream of the seed apart from the log person's:
// - saturating: level 1 to 10 on a logistic curve of log lux, its middle at
//   32 to 316 lux, its scale 0.3 to 0.6 decade;
// - steps: level 2 in the dark, 6 indoors and 10 outdoors, indoors from 3 to
//   32 lux on, outdoors from 1,600 to 5,000 lux on.
// When the level shown is two or more from the preferred one (rounded) for
// 5 s on end (--reaction), the person runs pellarin to show the level they
// want: the preferred one with a spread of 0.35 of a level (normal), rounded.
// A press is seen by the policy as it is by the companion: a run that showed
// a level.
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
// - The same learned curve with a hold of 4 samples (2 s, Pellarin's hold),
//   so that the hold does not race a quick person.
// Every policy takes the sensor's samples twice a second; a level shown is
// taken as reached at once (the companion's fade of half a second is left
// out of every figure).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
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

// How the level a person prefers rises with the light.
enum class Shape { kLog, kSaturating, kSteps };

struct ShapeName {
    const char* name;
    Shape shape;
};
const ShapeName kShapes[] = {{"log", Shape::kLog}, {"saturating", Shape::kSaturating}, {"steps", Shape::kSteps}};

// The levels of the person who wants three: dark, indoors, outdoors.
const double kStepLevels[] = {2, 6, 10};

class SimulatedUser {
public:
    SimulatedUser(uint64_t seed, int64_t reactionMs, Shape shape = Shape::kLog)
        : seed_(seed),
          reactionMs_(reactionMs),
          shape_(shape),
          base_(1.0 + 1.5 * Uniform(seed, 11)),
          slope_(1.5 + 0.7 * Uniform(seed, 12)),
          batteryOffset_(-0.5 - 1.0 * Uniform(seed, 13)),
          // The other shapes draw from a stream of their own, so that the
          // draws above, and with them the log person, stay as they were.
          middle_(1.5 + 1.0 * Uniform(seed ^ kShapeStream, 1)),
          width_(0.3 + 0.3 * Uniform(seed ^ kShapeStream, 2)),
          darkEdge_(0.5 + 1.0 * Uniform(seed ^ kShapeStream, 3)),
          brightEdge_(3.2 + 0.5 * Uniform(seed ^ kShapeStream, 4))
    {
    }
    double Preferred(double lux, bool external) const
    {
        const double position = std::log10(std::max(lux, 1.0));
        return std::clamp(Level(position) + (external ? 0 : batteryOffset_), 1.0, 10.0);
    }
    int Choose(double lux, bool external, int64_t ms) const
    {
        return ClampToLevels(Preferred(lux, external) + 0.35 * Normal(seed_ ^ 0x5e1ec7, static_cast<uint64_t>(ms)));
    }
    int64_t ReactionMs() const { return reactionMs_; }
    void Describe() const
    {
        switch (shape_) {
            case Shape::kLog:
                std::printf("  person: level %.2f + %.2f per decade of lux", base_, slope_);
                break;
            case Shape::kSaturating:
                std::printf("  person: level 1 to 10 on an S-curve, its middle at %.0f lux, %.2f decade wide",
                            std::pow(10.0, middle_), width_);
                break;
            case Shape::kSteps:
                std::printf("  person: level %.0f in the dark, %.0f from %.1f lux, %.0f from %.0f lux", kStepLevels[0],
                            kStepLevels[1], std::pow(10.0, darkEdge_), kStepLevels[2], std::pow(10.0, brightEdge_));
                break;
        }
        std::printf(", %.2f on battery; presses after %.1f s %d levels off\n", batteryOffset_,
                    static_cast<double>(reactionMs_) / 1000, kDiscomfortLevels);
    }

private:
    static constexpr uint64_t kShapeStream = 0x5ba9e0;

    // The level on external power at this many decades of lux.
    double Level(double position) const
    {
        switch (shape_) {
            case Shape::kSaturating:
                // Logistic in log lux: flat at 1 in the dark and at 10 in
                // bright light, steepest at the middle.
                return 1.0 + 9.0 / (1.0 + std::exp(-(position - middle_) / width_));
            case Shape::kSteps:
                return position < darkEdge_ ? kStepLevels[0] : position < brightEdge_ ? kStepLevels[1] : kStepLevels[2];
            case Shape::kLog:
                break;
        }
        return base_ + slope_ * position;
    }

    uint64_t seed_;
    int64_t reactionMs_;
    Shape shape_;
    double base_;
    double slope_;
    double batteryOffset_;
    double middle_;      // saturating: decades of lux at level 5.5
    double width_;       // saturating: decades of lux from the middle to level 7.6 (the logistic's scale)
    double darkEdge_;    // steps: decades of lux where indoors begins
    double brightEdge_;  // steps: decades of lux where outdoors begins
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
    // holdTicks: how many samples on end a new level must be the curve's
    // level before it is shown.
    LearnedCurve(const char* name, int holdTicks) : name_(name), holdTicks_(holdTicks) {}
    const char* Name() const override { return name_; }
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
        ticks_ = holdTicks_;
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
        if (ticks_ >= holdTicks_)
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
        ticks_ = holdTicks_;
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

    const char* name_;
    int holdTicks_;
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

// One week replayed with one person: what happened to each policy.
struct WeekRun {
    std::vector<std::unique_ptr<Policy>> policies;
    std::vector<Tally> tallies;
    std::vector<int64_t> useMs[2];  // ms in use per day, by source
    double hoursInUse = 0;
};

WeekRun Replay(const std::vector<LightSample>& samples, int days, const SimulatedUser& user)
{
    WeekRun run;
    run.policies.push_back(std::make_unique<PellarinRules>());
    run.policies.push_back(std::make_unique<LinearMapping>());
    run.policies.push_back(std::make_unique<LearnedCurve>("Learned curve, 15-tick hold", 15));
    run.policies.push_back(std::make_unique<LearnedCurve>("Learned curve, 2 s hold", 4));
    std::vector<Tally>& tallies = run.tallies;
    tallies.resize(run.policies.size());
    for (size_t i = 0; i < tallies.size(); ++i) {
        tallies[i].policy = run.policies[i].get();
        for (auto& perDay : tallies[i].presses)
            perDay.assign(static_cast<size_t>(days), 0);
    }
    std::vector<int64_t>* const useMs = run.useMs;
    for (int source = 0; source < 2; ++source)
        useMs[source].assign(static_cast<size_t>(days), 0);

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

    for (const auto& perDay : run.useMs)
        for (int64_t ms : perDay)
            run.hoursInUse += static_cast<double>(ms) / 3600000;
    return run;
}

// The table of one week: how soon each policy stopped being corrected, and
// the presses on each day.
void PrintWeek(const WeekRun& run, const SimulatedUser& user, uint64_t seed, int days,
               const std::vector<int64_t>& lightChanges)
{
    std::printf("Learning, replayed: %d days of light (seed %llu), %.1f hours in use, %zu lasting changes of light\n",
                days, static_cast<unsigned long long>(seed), run.hoursInUse, lightChanges.size());
    user.Describe();
    std::printf("  %-28s %-23s %-15s %-10s %-22s %s\n", "", "presses until quiet", "then per day", "reversals",
                "to final level (s)", "shows");
    std::printf("  %-28s %-11s %-11s %-7s %-7s %-10s %-6s %-6s %-8s %s\n", "policy", "AC", "battery", "AC", "battery",
                "(steady)", "median", "p95", "(of)", "per hour");
    for (const Tally& tally : run.tallies) {
        char learned[2][40];
        char after[2][16];
        for (int source = 0; source < 2; ++source)
            Learning(tally.presses[source], run.useMs[source], learned[source], sizeof(learned[source]), after[source],
                     sizeof(after[source]));
        const Latency latency = MeasureLatency(tally, lightChanges);
        std::printf("  %-28s %-11s %-11s %-7s %-7s %-10d %-6.1f %-6.1f %-8zu %.1f\n", tally.policy->Name(), learned[0],
                    learned[1], after[0], after[1], tally.reversals, latency.Percentile(0.5), latency.Percentile(0.95),
                    latency.seconds.size(), static_cast<double>(tally.changes) / run.hoursInUse);
    }
    std::printf("  presses on each day, AC/battery:\n");
    for (const Tally& tally : run.tallies) {
        std::printf("    %-28s", tally.policy->Name());
        for (size_t day = 0; day < static_cast<size_t>(days); ++day)
            std::printf(" %2d/%-2d", tally.presses[SOURCE_EXTERNAL][day], tally.presses[SOURCE_BATTERY][day]);
        std::printf("\n");
    }
}

// One policy over many weeks and reaction times.
struct PolicyTotals {
    const char* name = "";
    std::vector<int> presses;  // by reaction time
    int reversals = 0;
    int64_t changes = 0;
    Latency latency;
};

// One person shape over many weeks and reaction times.
struct Summary {
    Shape shape = Shape::kLog;
    std::vector<PolicyTotals> policies;
    double hoursInUse = 0;  // of every week once
    size_t lightChanges = 0;
};

void AddWeek(Summary& summary, const WeekRun& run, size_t reaction, size_t reactions,
             const std::vector<int64_t>& lightChanges)
{
    if (summary.policies.empty()) {
        summary.policies.resize(run.tallies.size());
        for (size_t i = 0; i < run.tallies.size(); ++i) {
            summary.policies[i].name = run.tallies[i].policy->Name();
            summary.policies[i].presses.assign(reactions, 0);
        }
    }
    if (reaction == 0) {
        summary.hoursInUse += run.hoursInUse;
        summary.lightChanges += lightChanges.size();
    }
    for (size_t i = 0; i < run.tallies.size(); ++i) {
        const Tally& tally = run.tallies[i];
        PolicyTotals& totals = summary.policies[i];
        for (const auto& perDay : tally.presses)
            for (int presses : perDay)
                totals.presses[reaction] += presses;
        totals.reversals += tally.reversals;
        totals.changes += tally.changes;
        const Latency latency = MeasureLatency(tally, lightChanges);
        totals.latency.seconds.insert(totals.latency.seconds.end(), latency.seconds.begin(), latency.seconds.end());
    }
}

void PrintSummary(const Summary& summary, const char* seedsText, size_t weeks, int days,
                  const std::vector<int64_t>& reactionsMs)
{
    const char* shapeName = "";
    for (const ShapeName& known : kShapes)
        if (known.shape == summary.shape)
            shapeName = known.name;
    std::printf(
        "Learning, replayed over %zu weeks of %d days (seeds %s), %.1f hours in use, %zu lasting changes of light,\n"
        "  each week with the %s person at each reaction time; presses, reversals and shows summed, times pooled:\n",
        weeks, days, seedsText, summary.hoursInUse, summary.lightChanges, shapeName);
    const int pressWidth = 7 * static_cast<int>(reactionsMs.size() + 1) - 1;
    std::printf("  %-28s %-*s %-10s %-22s %s\n", "", pressWidth, "presses, reacting after", "reversals",
                "to final level (s)", "shows");
    std::printf("  %-28s", "policy");
    for (int64_t ms : reactionsMs) {
        char label[16];
        std::snprintf(label, sizeof(label), "%g s", static_cast<double>(ms) / 1000);
        std::printf(" %-6s", label);
    }
    std::printf(" %-6s %-10s %-6s %-6s %-8s %s\n", "all", "(steady)", "median", "p95", "(of)", "per hour");
    for (const PolicyTotals& totals : summary.policies) {
        std::printf("  %-28s", totals.name);
        int all = 0;
        for (int presses : totals.presses) {
            std::printf(" %-6d", presses);
            all += presses;
        }
        std::printf(
            " %-6d %-10d %-6.1f %-6.1f %-8zu %.1f\n", all, totals.reversals, totals.latency.Percentile(0.5),
            totals.latency.Percentile(0.95), totals.latency.seconds.size(),
            static_cast<double>(totals.changes) / (summary.hoursInUse * static_cast<double>(reactionsMs.size())));
    }
}

// A whole number at text, up to end; false when there is none, or more.
bool ParseCount(const char* text, const char* end, uint64_t& value)
{
    if (text == end || *text < '0' || *text > '9')
        return false;
    char* stop = nullptr;
    errno = 0;
    value = std::strtoull(text, &stop, 10);
    return errno == 0 && stop == end;
}

// "1-8", "1,3,5" or both ("1-4,9"): the seeds, in that order.
bool ParseSeeds(const char* text, std::vector<uint64_t>& seeds)
{
    seeds.clear();
    for (const char* item = text;;) {
        const char* end = std::strchr(item, ',');
        if (end == nullptr)
            end = item + std::strlen(item);
        const char* dash = std::find(item, end, '-');
        uint64_t first = 0;
        uint64_t last = 0;
        if (!ParseCount(item, dash, first) || (dash != end && !ParseCount(dash + 1, end, last)))
            return false;
        if (dash == end)
            last = first;
        if (last < first || last - first >= 100000)
            return false;
        for (uint64_t seed = first; seed <= last; ++seed)
            seeds.push_back(seed);
        if (*end == '\0')
            return true;
        item = end + 1;
    }
}

// The seconds a person waits before a press, as ms (at least one sample).
bool ParseReaction(const char* text, const char* end, int64_t& ms)
{
    if (text == end)
        return false;
    char* stop = nullptr;
    const double seconds = std::strtod(text, &stop);
    if (stop != end || !std::isfinite(seconds) || seconds > 86400)
        return false;
    ms = std::max<int64_t>(SAMPLE_MS, std::llround(seconds * 1000));
    return true;
}

// "3,5,10,20": the reaction times, in that order.
bool ParseReactions(const char* text, std::vector<int64_t>& reactionsMs)
{
    reactionsMs.clear();
    for (const char* item = text;;) {
        const char* end = std::strchr(item, ',');
        if (end == nullptr)
            end = item + std::strlen(item);
        int64_t ms = 0;
        if (!ParseReaction(item, end, ms))
            return false;
        reactionsMs.push_back(ms);
        if (*end == '\0')
            return true;
        item = end + 1;
    }
}

// "log", "steps,saturating": the person shapes, in that order.
bool ParseShapes(const char* text, std::vector<Shape>& shapes)
{
    shapes.clear();
    for (const char* item = text;;) {
        const char* end = std::strchr(item, ',');
        if (end == nullptr)
            end = item + std::strlen(item);
        const std::string_view name(item, static_cast<size_t>(end - item));
        const ShapeName* found = std::find_if(std::begin(kShapes), std::end(kShapes),
                                              [name](const ShapeName& known) { return name == known.name; });
        if (found == std::end(kShapes))
            return false;
        shapes.push_back(found->shape);
        if (*end == '\0')
            return true;
        item = end + 1;
    }
}

const char kUsage[] =
    "usage: replay [--seed N | --seeds A-B,C...] [--days N] [--reaction SECONDS | --reactions S,S...]\n"
    "              [--person log|saturating|steps[,...]]\n";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint64_t> seeds = {1};
    const char* seedsText = "1";
    int days = 7;
    std::vector<int64_t> reactionsMs = {5000};
    std::vector<Shape> shapes = {Shape::kLog};
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        const char* value = argv[++i];
        const char* problem = nullptr;
        if (std::strcmp(option, "--seed") == 0 || std::strcmp(option, "--seeds") == 0) {
            uint64_t seed = 0;
            const bool one = std::strcmp(option, "--seed") == 0;
            if (one ? !ParseCount(value, value + std::strlen(value), seed) : !ParseSeeds(value, seeds))
                problem = one ? "not a whole number" : "not a list of seeds or ranges of them (1-8 or 1,3,5)";
            else if (one)
                seeds = {seed};
            seedsText = value;
        } else if (std::strcmp(option, "--days") == 0) {
            days = std::max(1, std::atoi(value));
        } else if (std::strcmp(option, "--reaction") == 0) {
            int64_t ms = 0;
            if (!ParseReaction(value, value + std::strlen(value), ms))
                problem = "not a number of seconds";
            reactionsMs = {ms};
        } else if (std::strcmp(option, "--reactions") == 0) {
            if (!ParseReactions(value, reactionsMs))
                problem = "not a list of seconds (3,5,10,20)";
        } else if (std::strcmp(option, "--person") == 0) {
            if (!ParseShapes(value, shapes))
                problem = "no such person (log, saturating or steps, or a list of them)";
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        if (problem != nullptr) {
            std::fprintf(stderr, "replay: %s %s: %s\n", option, value, problem);
            return 2;
        }
    }

    // One week, one reaction time and one person: the week's own table.
    if (seeds.size() == 1 && reactionsMs.size() == 1 && shapes.size() == 1) {
        const std::vector<LightSample> samples = MakeLightWeek(seeds[0], days);
        const SimulatedUser user(seeds[0], reactionsMs[0], shapes[0]);
        const WeekRun run = Replay(samples, days, user);
        PrintWeek(run, user, seeds[0], days, LastingChanges(samples));
        return 0;
    }

    // Otherwise a summary for each person: each week is made once and
    // replayed with every person and reaction time before the next.
    std::vector<Summary> summaries(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i)
        summaries[i].shape = shapes[i];
    for (uint64_t seed : seeds) {
        const std::vector<LightSample> samples = MakeLightWeek(seed, days);
        const std::vector<int64_t> lightChanges = LastingChanges(samples);
        for (Summary& summary : summaries)
            for (size_t reaction = 0; reaction < reactionsMs.size(); ++reaction) {
                const SimulatedUser user(seed, reactionsMs[reaction], summary.shape);
                AddWeek(summary, Replay(samples, days, user), reaction, reactionsMs.size(), lightChanges);
            }
    }
    for (size_t i = 0; i < summaries.size(); ++i) {
        if (i > 0)
            std::printf("\n");
        PrintSummary(summaries[i], seedsText, seeds.size(), days, reactionsMs);
    }
    return 0;
}
