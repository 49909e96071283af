/*
 * Checks the status item's look and the icon redraw throttle. StatusItemLook::of maps each state
 * to a label, a tool tip made of a fixed prefix plus that label, and a colour. IconRedrawThrottle
 * judges each redraw request against a clock in seconds that the caller passes in. It lets an
 * unforced redraw through at most once every 1/15 s, while forced redraws always pass and restart
 * the interval.
 */
#include "core/visuals/StatusItemLook.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace duzuruz {
namespace {

using State = StatusItemLook::State;

TEST(StatusItemLook, EachStateHasItsLabelToolTipAndTint) {
    struct Case {
        State state;
        const char* toolTip;
    };
    // A set of colour triples catches two states sharing a tint; four states must give four
    // entries.
    std::set<std::tuple<int, int, int>> tints;
    for (const auto& c : {Case{State::idle, "Vadavuv Kivo \u00B7 listening"},
                          Case{State::recording, "Vadavuv Kivo \u00B7 recording"},
                          Case{State::processing, "Vadavuv Kivo \u00B7 processing"},
                          Case{State::ready, "Vadavuv Kivo \u00B7 result ready"}}) {
        const StatusItemLook look = StatusItemLook::of(c.state);
        EXPECT_EQ(look.toolTip, c.toolTip);
        EXPECT_EQ(look.toolTip, "Vadavuv Kivo \xC2\xB7 " + std::string(look.label));
        tints.insert({look.tint.red, look.tint.green, look.tint.blue});
    }
    EXPECT_EQ(tints.size(), 4u) << "every state needs a tint of its own";
}

TEST(StatusItemLook, TintsReadAsWhiteOrangePurpleGreen) {
    const auto idle = StatusItemLook::of(State::idle).tint;
    EXPECT_EQ(idle, (StatusItemLook::Rgb{255, 255, 255}));
    const auto orange = StatusItemLook::of(State::recording).tint;
    // Only the order of the channels is pinned, not exact values, so the shades can be retuned.
    EXPECT_TRUE(orange.red > orange.green && orange.green > orange.blue);
    const auto purple = StatusItemLook::of(State::processing).tint;
    EXPECT_TRUE(purple.blue > purple.red && purple.red > purple.green);
    const auto green = StatusItemLook::of(State::ready).tint;
    EXPECT_TRUE(green.green > green.blue && green.green > green.red);
}

TEST(IconRedrawThrottle, SkipsUnforcedRedrawsWithinAFifteenthOfASecond) {
    IconRedrawThrottle throttle;
    EXPECT_TRUE(throttle.shouldRedraw(false, 0.0)) << "the first redraw always goes through";
    // The interval is 1/15 ≈ 0.0667 s from the redraw at 0, so 0.05 and 0.066 are refused and
    // 0.067 passes.
    EXPECT_FALSE(throttle.shouldRedraw(false, 0.05));
    // The remaining wait is the interval minus the time elapsed, and it is 0 once the interval has
    // passed.
    EXPECT_NEAR(throttle.secondsUntilAllowed(0.05), 1.0 / 15 - 0.05, 1e-12);
    EXPECT_FALSE(throttle.shouldRedraw(false, 0.066));
    // Skipped redraws do not move the interval's start.
    EXPECT_TRUE(throttle.shouldRedraw(false, 0.067));
    EXPECT_EQ(throttle.secondsUntilAllowed(0.2), 0.0);
}

TEST(IconRedrawThrottle, ForcedRedrawsAlwaysGoThroughAndRestartTheInterval) {
    IconRedrawThrottle throttle;
    EXPECT_TRUE(throttle.shouldRedraw(false, 10.0));
    EXPECT_TRUE(throttle.shouldRedraw(true, 10.01));
    EXPECT_TRUE(throttle.shouldRedraw(true, 10.01));
    // 10.07 is 0.07 s after the unforced redraw but only 0.06 s after the forced one at 10.01, so
    // refusing it shows the forced redraw moved the start.
    EXPECT_FALSE(throttle.shouldRedraw(false, 10.07)) << "0.06 s after the forced redraw";
    EXPECT_TRUE(throttle.shouldRedraw(false, 10.08));
}

TEST(IconRedrawThrottle, AudioRateFramesGiveAtMostFifteenRedrawsASecond) {
    // At 20 frames a second, frames come every 0.05 s and every other one passes, giving 10, the
    // lower bound. At high rates a redraw passes about every 0.067 s, which gives close to 15.
    for (const int framesPerSecond : {20, 47, 100, 1000}) {
        IconRedrawThrottle throttle;
        int redraws = 0;
        for (int k = 0; k < framesPerSecond; ++k) {
            redraws += throttle.shouldRedraw(false, 5.0 + double(k) / framesPerSecond) ? 1 : 0;
        }
        EXPECT_LE(redraws, 15) << framesPerSecond;
        EXPECT_GE(redraws, 10) << framesPerSecond;
    }
}

TEST(IconRedrawThrottle, AClockThatGoesBackwardsDoesNotFreezeTheIcon) {
    IconRedrawThrottle throttle;
    EXPECT_TRUE(throttle.shouldRedraw(false, 100.0));
    // Time moving back from 100 to 3 still redraws and restarts the interval at 3, so 3.01 is
    // refused; otherwise the icon would stay frozen until the clock reached 100 again.
    EXPECT_TRUE(throttle.shouldRedraw(false, 3.0));
    EXPECT_FALSE(throttle.shouldRedraw(false, 3.01));
}

}  // namespace
}  // namespace duzuruz
