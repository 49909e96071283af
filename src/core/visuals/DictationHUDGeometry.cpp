/*
 * Picks the screen the dictation HUD appears on and computes its frame in bottom-up coordinates.
 * When the chosen screen has a camera housing, the frame is wedged into the gap between the two
 * top strips beside it; otherwise it is centred under the top of the visible frame. runSelfTest
 * runs one screen of each kind through targetFrame.
 */
#include "core/visuals/DictationHUDGeometry.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <ostream>

namespace duzuruz::DictationHUDGeometry {

namespace {

// Returns a pointer into `screens`, valid only while that vector lives, or null when it is empty.
const ScreenDescription* chosenScreen(const std::vector<ScreenDescription>& screens) {
    if (screens.empty()) {
        return nullptr;
    }
    const auto withHousing =
        std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.safeAreaTopInset > 0; });
    if (withHousing != screens.end()) {
        return &*withHousing;
    }
    // Case-insensitive substring match, so names that HUDScreens::localizedName builds, such as
    // "Built-in Display (eDP-1)", qualify.
    const auto builtIn = std::find_if(screens.begin(), screens.end(), [](const auto& s) {
        return text::containsIgnoringCase(text::fromUtf8(s.localizedName), text::fromUtf8("built-in"));
    });
    if (builtIn != screens.end()) {
        return &*builtIn;
    }
    const auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.isMain; });
    return main != screens.end() ? &*main : &screens.front();
}

}  // namespace

Rect targetFrame(DictationHUDLayout layout, const std::vector<ScreenDescription>& screens) {
    double width = layout == DictationHUDLayout::compact ? 168 : 360;
    const double height = layout == DictationHUDLayout::compact ? 36 : 78;
    const ScreenDescription* screen = chosenScreen(screens);
    if (!screen) {
        return {0, 0, width, height};
    }
    const double inset = screen->safeAreaTopInset;
    // A housing inset without both side strips falls through to the plain placement.
    if (inset > 0 && screen->auxiliaryTopLeftArea && screen->auxiliaryTopRightArea) {
        const double left = screen->auxiliaryTopLeftArea->maxX();
        const double right = screen->auxiliaryTopRightArea->x;
        // Both layouts get the same width here. Self-test numbers: left = 3008 + 771.5 = 3779.5,
        // right = 3964.5, gap 185 − 18 = 167, inside 146…190; x = (3779.5 + 3964.5 − 167) / 2 =
        // 3788.5, so midX is 3872.
        width = std::clamp(right - left - 18, 146.0, 190.0);
        // The top edge lands 8 points above the housing strip's lower edge: 1587 − 32 + 8 = 1563
        // in the self-test.
        return {(left + right - width) / 2, screen->frame.maxY() - inset - height + 8, width, height};
    }
    // Plain self-test screen: 1662 − 36 − 7 = 1619, so maxY is 1655 and the width stays 168.
    return {screen->frame.midX() - width / 2, screen->visibleFrame.maxY() - height - 7, width, height};
}

bool runSelfTest(std::ostream& out) {
    ScreenDescription housing;
    housing.frame = {3008, 470, 1728, 1117};
    housing.visibleFrame = housing.frame;
    housing.safeAreaTopInset = 32;
    housing.auxiliaryTopLeftArea = Rect{3008, 1555, 771.5, 32};
    housing.auxiliaryTopRightArea = Rect{3964.5, 1555, 771.5, 32};
    const Rect compact = targetFrame(DictationHUDLayout::compact, {housing});
    const Rect expanded = targetFrame(DictationHUDLayout::expanded, {housing});

    ScreenDescription plain;
    plain.frame = {0, 0, 3008, 1692};
    plain.visibleFrame = {0, 0, 3008, 1662};
    const Rect plainCompact = targetFrame(DictationHUDLayout::compact, {plain});

    const bool passed = compact.width == 167 && compact.maxY() == 1563 && compact.midX() == 3872 &&
                        expanded.width == compact.width && expanded.maxY() == compact.maxY() &&
                        plainCompact.width == 168 && plainCompact.maxY() == 1655;
    out << (passed ? "PASS" : "FAIL") << ": notch-aware HUD geometry\n";
    return passed;
}

}  // namespace duzuruz::DictationHUDGeometry
