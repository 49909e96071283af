#include "core/visuals/DictationHUDState.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace duzuruz {
namespace {

using Motion = DictationHUDState::Motion;

TEST(DictationHUDStateTest, PhasesCompareByCaseAndPayloadAndChooseTheirLayout) {
    using S = DictationHUDState;
    EXPECT_EQ(S::Phase{S::Message{"a"}}, S::Phase{S::Message{"a"}});
    EXPECT_NE(S::Phase{S::Message{"a"}}, S::Phase{S::Message{"b"}});
    EXPECT_NE((S::Phase{S::Result{"a", "x"}}), (S::Phase{S::Result{"a", "y"}}));
    EXPECT_NE((S::Phase{S::Message{""}}), (S::Phase{S::Result{"", ""}}));
    EXPECT_NE(S::Phase{S::Recording{}}, S::Phase{S::Processing{}});

    EXPECT_EQ(S::layoutFor(S::Recording{}), DictationHUDLayout::compact);
    EXPECT_EQ(S::layoutFor(S::Processing{}), DictationHUDLayout::compact);
    EXPECT_EQ(S::layoutFor(S::Message{"m"}), DictationHUDLayout::compact);
    EXPECT_EQ(S::layoutFor(S::Result{"t", "s"}), DictationHUDLayout::expanded);
}

TEST(DictationHUDStateTest, OnlyShowRecordingActsOnAHiddenPanel) {
    DictationHUDState hud;
    EXPECT_FALSE(hud.isOnScreen());
    EXPECT_FALSE(hud.showProcessing());
    EXPECT_FALSE(hud.showMessage("Nothing heard", 0));
    EXPECT_FALSE(hud.showResult("text", "PASTED", 0));
    EXPECT_FALSE(hud.hide());
    EXPECT_FALSE(hud.dismissalDeadline());  // nothing scheduled for a panel that is not up
    EXPECT_EQ(hud.generation(), 0u);
    EXPECT_EQ(hud.phase(), DictationHUDState::Phase{DictationHUDState::Recording{}});
}

TEST(DictationHUDStateTest, ADictationRunsThroughItsPhasesWithTheirMotions) {
    DictationHUDState hud;
    const auto grow = hud.showRecording();
    EXPECT_TRUE(hud.isOnScreen());
    EXPECT_EQ(grow.motion, Motion::growIn);
    EXPECT_EQ(grow.durationMs, 290);
    EXPECT_EQ(grow.curve, (TimingCurve{0.18, 0.82, 0.22, 1.0}));
    EXPECT_EQ(grow.layout, DictationHUDLayout::compact);

    const auto processing = hud.showProcessing();
    ASSERT_TRUE(processing);
    EXPECT_EQ(processing->motion, Motion::settle);
    EXPECT_EQ(processing->durationMs, 240);
    EXPECT_EQ(processing->curve, (TimingCurve{0.2, 0.78, 0.24, 1.0}));
    EXPECT_EQ(hud.phase(), DictationHUDState::Phase{DictationHUDState::Processing{}});

    const auto result = hud.showResult("Hello there.", "PASTED", 1000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->layout, DictationHUDLayout::expanded);
    EXPECT_EQ(result->durationMs, 200);
    EXPECT_EQ(hud.phase(), (DictationHUDState::Phase{DictationHUDState::Result{"Hello there.", "PASTED"}}));

    const auto fold = hud.hide();
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->motion, Motion::fold);
    EXPECT_EQ(fold->durationMs, 200);
    EXPECT_EQ(fold->curve, (TimingCurve{0.55, 0, 0.82, 0.25}));
    EXPECT_EQ(fold->targetAlpha, 0);
    EXPECT_TRUE(hud.isOnScreen());  // until the fold has finished
    EXPECT_TRUE(hud.finishFold(fold->generation));
    EXPECT_FALSE(hud.isOnScreen());
    EXPECT_FALSE(hud.dismissalDeadline());

    // Shown again later: from the recording phase, with a newer generation.
    const auto again = hud.showRecording();
    EXPECT_GT(again.generation, fold->generation);
    EXPECT_EQ(hud.phase(), DictationHUDState::Phase{DictationHUDState::Recording{}});
}

TEST(DictationHUDStateTest, EveryOperationTakesANewGeneration) {
    DictationHUDState hud;
    std::vector<uint64_t> generations{hud.showRecording().generation,
                                      hud.showProcessing()->generation,
                                      hud.showMessage("m", 0)->generation,
                                      hud.showResult("r", "s", 0)->generation,
                                      hud.hide()->generation,
                                      hud.hide()->generation};
    for (size_t i = 1; i < generations.size(); ++i) {
        EXPECT_GT(generations[i], generations[i - 1]);
    }
    EXPECT_EQ(hud.generation(), generations.back());
}

TEST(DictationHUDStateTest, OnlyTheLatestFoldRemovesThePanel) {
    // A show while folding away keeps the panel: the older completion sees a newer generation.
    for (int variant = 0; variant < 3; ++variant) {
        DictationHUDState hud;
        hud.showRecording();
        const auto fold = hud.hide();
        ASSERT_TRUE(fold);
        if (variant == 0) {
            hud.showRecording();
        } else if (variant == 1) {
            ASSERT_TRUE(hud.showProcessing());  // the panel is still up while it folds
        } else {
            ASSERT_TRUE(hud.showMessage("Copied", 0));
        }
        EXPECT_FALSE(hud.finishFold(fold->generation)) << variant;
        EXPECT_TRUE(hud.isOnScreen()) << variant;
    }

    // Two hides in a row: only the second one's completion counts.
    DictationHUDState hud;
    hud.showRecording();
    const auto first = hud.hide();
    const auto second = hud.hide();
    EXPECT_FALSE(hud.finishFold(first->generation));
    EXPECT_TRUE(hud.finishFold(second->generation));
    EXPECT_FALSE(hud.finishFold(second->generation));  // already off screen
}

TEST(DictationHUDStateTest, ANewerShowReplacesThePendingDismissal) {
    DictationHUDState hud;
    hud.showRecording();
    ASSERT_TRUE(hud.showMessage("Too short", 0));
    EXPECT_EQ(hud.dismissalDeadline(), 2800);

    // A result one second later stays its full 4.8 s; the message's deadline no longer applies.
    ASSERT_TRUE(hud.showResult("Hello.", "PASTED", 1000));
    EXPECT_EQ(hud.dismissalDeadline(), 5800);
    EXPECT_FALSE(hud.isDismissalDue(2800));
    EXPECT_FALSE(hud.isDismissalDue(5799));
    EXPECT_TRUE(hud.isDismissalDue(5800));

    // Processing and a new recording cancel it and schedule none; hiding clears it.
    ASSERT_TRUE(hud.showProcessing());
    EXPECT_FALSE(hud.dismissalDeadline());
    EXPECT_FALSE(hud.isDismissalDue(100000));
    ASSERT_TRUE(hud.showMessage("m", 6000));
    hud.showRecording();
    EXPECT_FALSE(hud.dismissalDeadline());
    ASSERT_TRUE(hud.showMessage("m", 7000));
    ASSERT_TRUE(hud.hide());
    EXPECT_FALSE(hud.dismissalDeadline());
}

TEST(DictationHUDStateTest, GrowInAndFoldFramesAreThinLinesUnderTheTopEdge) {
    // y grows upwards: the top edge is maxY.
    const Rect target{100, 1000, 168, 36};
    EXPECT_EQ(DictationHUDState::collapsedFrame(target), (Rect{110, 1034, 148, 2}));
    const Rect folded = DictationHUDState::foldedFrame({0, 500, 360, 78});
    EXPECT_DOUBLE_EQ(folded.x, 28.8);
    EXPECT_DOUBLE_EQ(folded.y, 576);
    EXPECT_DOUBLE_EQ(folded.width, 302.4);
    EXPECT_DOUBLE_EQ(folded.height, 2);
}

TEST(HUDWaveformTest, ReducesToTheMeanOfEachShare) {
    // 384 samples to 96 points: each the mean of 4.
    std::array<double, 384> samples{};
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<double>(i % 4);  // 0 1 2 3 → mean 1.5
    }
    samples[4] = 4;  // second group: 4 1 2 3 → 2.5
    std::array<double, HUDWaveform::pointCount> out{};
    HUDWaveform::reduce(samples, out);
    EXPECT_DOUBLE_EQ(out[0], 1.5);
    EXPECT_DOUBLE_EQ(out[1], 2.5);
    EXPECT_DOUBLE_EQ(out[95], 1.5);

    // Fewer samples than points: every point takes at least one sample, never reads past the end.
    const std::vector<double> few{1, 2, 3};
    std::array<double, 6> wide{};
    HUDWaveform::reduce(few, wide);
    EXPECT_EQ(wide, (std::array<double, 6>{1, 1, 2, 2, 3, 3}));

    // Uneven shares: 5 samples to 2 points are [0, 2) and [2, 5).
    const std::vector<double> five{1, 3, 3, 6, 9};
    std::array<double, 2> two{};
    HUDWaveform::reduce(five, two);
    EXPECT_DOUBLE_EQ(two[0], 2);
    EXPECT_DOUBLE_EQ(two[1], 6);

    // No samples: zeros, whatever was there before.
    std::array<double, 4> none{7, 7, 7, 7};
    HUDWaveform::reduce({}, none);
    EXPECT_EQ(none, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(HUDWaveformTest, TheLimiterKeepsTheLineInsideTheCanvas) {
    const double h = 32;
    EXPECT_DOUBLE_EQ(HUDWaveform::pointY(0, h), 16);  // silence lies on the centre line
    // Quiet input is amplified about 5.8 times (tanh is nearly linear there).
    EXPECT_NEAR(16 - HUDWaveform::pointY(0.01, h), 0.44 * h * 5.8 * 0.01, 0.01);
    // Full-scale input approaches, never reaches, 0.82 of the half swing, both ways alike.
    for (const double s : {0.5, 1.0, 10.0}) {
        const double up = 16 - HUDWaveform::pointY(s, h);
        EXPECT_LT(up, 0.44 * h * 0.82 + 1e-9) << s;
        EXPECT_GT(up, 0.44 * h * 0.82 * 0.99) << s;
        EXPECT_DOUBLE_EQ(HUDWaveform::pointY(-s, h) - 16, up) << s;
    }
    EXPECT_GT(HUDWaveform::pointY(1.0, h), 0);
    EXPECT_LT(HUDWaveform::pointY(-1.0, h), h);
}

TEST(HUDScreensTest, LaptopPanelsAreNamedBuiltIn) {
    struct Case {
        const char* connector;
        bool builtIn;
    };
    for (const Case& c : {Case{"eDP-1", true}, Case{"eDP1", true}, Case{"LVDS-1", true}, Case{"DSI-1", true},
                          Case{"edp-2", true}, Case{"DP-1", false}, Case{"HDMI-A-1", false},
                          Case{"screen", false}, Case{"", false}}) {
        const std::string name = HUDScreens::localizedName(c.connector);
        EXPECT_EQ(name.find("Built-in") != std::string::npos, c.builtIn) << c.connector;
    }

    // The geometry then prefers the laptop panel over the primary screen.
    ScreenDescription external;
    external.frame = external.visibleFrame = {0, 0, 2560, 1440};
    external.localizedName = HUDScreens::localizedName("DP-1");
    external.isMain = true;
    ScreenDescription laptop;
    laptop.frame = laptop.visibleFrame = {2560, 0, 1920, 1080};
    laptop.localizedName = HUDScreens::localizedName("eDP-1");
    const Rect frame = DictationHUDGeometry::targetFrame(DictationHUDLayout::compact, {external, laptop});
    EXPECT_DOUBLE_EQ(frame.midX(), 2560 + 960);
}

TEST(HUDScreensTest, FlippingConvertsBetweenTopDownAndBottomUp) {
    // Primary 1920×1080 at the origin; a second screen above-right of it in top-down coordinates.
    const double axis = 1080;
    EXPECT_EQ(HUDScreens::flipped({0, 0, 1920, 1080}, axis), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(HUDScreens::flipped({1920, -200, 1280, 1024}, axis), (Rect{1920, 256, 1280, 1024}));
    // A HUD 7 below a 30-point top panel lands 37 from the top in top-down coordinates.
    EXPECT_EQ(HUDScreens::flipped({876, 1080 - 30 - 36 - 7, 168, 36}, axis), (Rect{876, 37, 168, 36}));
    const Rect r{12.5, 40, 100, 20};
    EXPECT_EQ(HUDScreens::flipped(HUDScreens::flipped(r, axis), axis), r);
}

}  // namespace
}  // namespace duzuruz
