/*
 * Tests DictationHUDGeometry::targetFrame, which picks one screen from a list and places the HUD
 * rectangle for a layout on it, plus its self-test. One helper builds a screen with a top inset
 * and auxiliary areas on both sides of a centred housing gap, and the other builds a plain screen
 * at a given x. In these coordinates y grows upward, so maxY is the top edge.
 */
#include "core/visuals/DictationHUDGeometry.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace duzuruz {
namespace {

// A 1728-wide screen at the origin whose housing gap is `gap` points wide and centred.
ScreenDescription housingScreen(double gap) {
    ScreenDescription s;
    s.frame = {0, 0, 1728, 1117};
    s.visibleFrame = {0, 0, 1728, 1085};
    s.safeAreaTopInset = 32;
    // Each auxiliary area takes half of what the gap leaves: for a gap of 185, (1728 - 185) / 2 =
    // 771.5, so the right area starts at 956.5.
    const double side = (1728 - gap) / 2;
    s.auxiliaryTopLeftArea = Rect{0, 1085, side, 32};
    s.auxiliaryTopRightArea = Rect{side + gap, 1085, side, 32};
    s.localizedName = "Built-in Display";
    return s;
}

ScreenDescription plainScreen(double x, const char* name, bool isMain) {
    ScreenDescription s;
    s.frame = {x, 0, 1920, 1080};
    s.visibleFrame = {x, 0, 1920, 1050};
    s.localizedName = name;
    s.isMain = isMain;
    return s;
}

TEST(DictationHUDGeometry, HousingGapSetsTheWidthWithinLimits) {
    struct Case {
        double gap;
        double width;
    };
    // A gap of 185 gives 167, while 120 and 300 show a floor of 146 and a ceiling of 190.
    for (const auto& c : {Case{185, 167}, Case{120, 146}, Case{300, 190}}) {
        for (const auto layout : {DictationHUDLayout::compact, DictationHUDLayout::expanded}) {
            const Rect r = DictationHUDGeometry::targetFrame(layout, {housingScreen(c.gap)});
            EXPECT_EQ(r.width, c.width) << c.gap;
            EXPECT_EQ(r.midX(), 864) << c.gap;            // centred in the gap
            EXPECT_EQ(r.maxY(), 1117 - 32 + 8) << c.gap;  // reaches 8 points above the housing's bottom
            EXPECT_EQ(r.height, layout == DictationHUDLayout::compact ? 36 : 78);
        }
    }
}

TEST(DictationHUDGeometry, PlainScreensCentreBelowTheVisibleTop) {
    const auto screen = plainScreen(1920, "DELL U2720Q", true);
    // On a 1920-wide screen at x 1920: x = 1920 + (1920 - 168) / 2 = 2796, and y = 1050 - 7 - 36 =
    // 1007, putting the top 7 points under the visible top. The expanded frame is 2700 and 965 by
    // the same rule.
    EXPECT_EQ(DictationHUDGeometry::targetFrame(DictationHUDLayout::compact, {screen}),
              (Rect{2796, 1007, 168, 36}));
    EXPECT_EQ(DictationHUDGeometry::targetFrame(DictationHUDLayout::expanded, {screen}),
              (Rect{2700, 965, 360, 78}));
    // An inset without the areas beside a housing: the plain rule on that screen.
    auto partial = housingScreen(185);
    partial.auxiliaryTopRightArea.reset();
    // Without the right area the screen counts as plain: (1728 - 168) / 2 = 780 and 1085 - 7 - 36
    // = 1042.
    EXPECT_EQ(DictationHUDGeometry::targetFrame(DictationHUDLayout::compact, {partial}),
              (Rect{780, 1042, 168, 36}));
}

TEST(DictationHUDGeometry, ChoosesHousingThenBuiltInThenMainThenFirst) {
    const auto first = plainScreen(0, "Left", false);
    const auto main = plainScreen(1920, "Centre", true);
    const auto builtIn = plainScreen(3840, "Color LCD (BUILT-IN)", false);
    auto housing = housingScreen(185);
    housing.frame.x = housing.visibleFrame.x = 5760;
    housing.auxiliaryTopLeftArea->x += 5760;
    housing.auxiliaryTopRightArea->x += 5760;
    housing.localizedName = "Panel";

    const auto midX = [](const std::vector<ScreenDescription>& screens) {
        return DictationHUDGeometry::targetFrame(DictationHUDLayout::compact, screens).midX();
    };
    // Each step removes the screen that won before: the housing, then the screen named built-in
    // (matched here in upper case), then the main screen.
    EXPECT_EQ(midX({first, main, builtIn, housing}), 5760 + 864);
    EXPECT_EQ(midX({first, main, builtIn}), 3840 + 960);
    EXPECT_EQ(midX({first, main}), 1920 + 960);
    // Neither main nor built-in: the first screen in the list.
    EXPECT_EQ(midX({first, plainScreen(1920, "Other", false)}), 960);
    // With no screens at all, the layout's size is placed at the origin.
    EXPECT_EQ(DictationHUDGeometry::targetFrame(DictationHUDLayout::expanded, {}), (Rect{0, 0, 360, 78}));
}

TEST(DictationHUDGeometry, SelfTestPasses) {
    std::ostringstream out;
    EXPECT_TRUE(DictationHUDGeometry::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: notch-aware HUD geometry\n");
}

}  // namespace
}  // namespace duzuruz
