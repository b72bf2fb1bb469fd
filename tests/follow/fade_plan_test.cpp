// The panel's fades (follow/fade_plan.h) as PanelOutput plays them, without
// its timer or panel: the raw values each fade writes, and where it yields
// to another writer, by tables.
#include "follow/fade_plan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every step of a fade, taken one after the other.
std::vector<int32_t> Steps(FadePlan& fade)
{
    std::vector<int32_t> steps;
    int32_t nRaw = 0;
    bool bMore = true;
    while (bMore && fade.TakeStep(&nRaw, &bMore))
        steps.push_back(nRaw);
    return steps;
}

TEST(FadePlan, StepsAreEvenlySpacedAtMostSixTheLastOnTheTarget)
{
    const struct {
        const char* what;
        int32_t from;
        bool known;
        int32_t target;
        bool fade;
        std::vector<int32_t> steps;
    } cases[] = {
        {"up", 100, true, 400, true, {150, 200, 250, 300, 350, 400}},
        {"down", 400, true, 100, true, {350, 300, 250, 200, 150, 100}},
        {"uneven", 0, true, 7, true, {1, 2, 3, 4, 5, 7}},
        {"fewer raw steps than six", 10, true, 13, true, {11, 12, 13}},
        {"one raw step", 10, true, 11, true, {11}},
        {"there already: nothing to write", 10, true, 10, true, {}},
        {"no fade asked", 100, true, 400, false, {400}},
        {"the start unknown", 0, false, 400, true, {400}},
        {"the whole range",
         0,
         true,
         INT32_MAX,
         true,
         {357913941, 715827882, 1073741823, 1431655764, 1789569705, INT32_MAX}},
    };
    for (const auto& c : cases) {
        FadePlan fade;
        fade.Plan(c.from, c.known, c.target, c.fade);
        EXPECT_EQ(fade.IsUnderWay(), !c.steps.empty()) << c.what;
        if (!c.steps.empty()) {
            EXPECT_EQ(fade.Target(), c.target) << c.what;
        }
        EXPECT_EQ(Steps(fade), c.steps) << c.what;
        EXPECT_FALSE(fade.IsUnderWay()) << c.what << ": every step taken";
    }
}

// A fade from 100 to 400 played step by step (80 ms apart in the companion),
// with the panel reading what the companion wrote, or another writer's
// value after a step; unreadable, the fade goes on.
TEST(FadePlan, AStepAfterTheFirstYieldsToAValueNotItsOwn)
{
    const struct {
        const char* what;
        int afterStep;  // the panel reads `reads` after this many steps (0: never)
        bool readable;
        int32_t reads;
        std::string played;
    } cases[] = {
        {"nobody else", 0, true, 0, "150 200 250 300 350 400"},
        {"another writer after the second step", 2, true, 90, "150 200 yields"},
        {"another writer after the last but one", 5, true, 90, "150 200 250 300 350 yields"},
        {"the panel unreadable after the second", 2, false, 0, "150 200 250 300 350 400"},
    };
    for (const auto& c : cases) {
        FadePlan fade;
        fade.Plan(100, true, 400, true);
        int32_t written = -1;
        std::string played;
        for (int step = 0; fade.IsUnderWay(); ++step) {
            const bool other = c.afterStep != 0 && step == c.afterStep;
            const bool readable = other ? c.readable : true;
            const int32_t read = other ? c.reads : written;
            if (fade.YieldsTo(readable, read, written)) {
                fade.Cancel();
                played += "yields";
                break;
            }
            bool more = false;
            ASSERT_TRUE(fade.TakeStep(&written, &more)) << c.what;
            played += std::to_string(written) + (more ? " " : "");
        }
        EXPECT_EQ(played, c.played) << c.what;
        EXPECT_FALSE(fade.IsUnderWay()) << c.what;
    }
}

TEST(FadePlan, TheFirstStepNeverYieldsAndANewPlanTakesTheOldOnesPlace)
{
    FadePlan fade;
    fade.Plan(100, true, 400, true);
    EXPECT_FALSE(fade.YieldsTo(true, 123, -1)) << "the panel's value before the first step is the fade's start";
    int32_t raw = 0;
    bool more = false;
    ASSERT_TRUE(fade.TakeStep(&raw, &more));
    fade.Plan(raw, true, 148, true);
    EXPECT_FALSE(fade.HasStarted());
    EXPECT_EQ(Steps(fade), (std::vector<int32_t>{149, 148}));
}

}  // namespace
