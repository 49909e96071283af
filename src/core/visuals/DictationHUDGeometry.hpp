#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// A rectangle in screen coordinates with y growing upwards.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

// What the HUD needs to know about one screen.
struct ScreenDescription {
    Rect frame;
    Rect visibleFrame;                          // without the panels along the edges
    double safeAreaTopInset = 0;                // height of a camera housing strip, 0 without one
    std::optional<Rect> auxiliaryTopLeftArea;   // the top strip left of a housing
    std::optional<Rect> auxiliaryTopRightArea;  // the top strip right of a housing
    std::string localizedName;                  // UTF-8
    bool isMain = false;
};

enum class DictationHUDLayout {
    compact,   // 168 × 36: recording, processing, messages
    expanded,  // 360 × 78: results
};

namespace DictationHUDGeometry {

// Where the HUD goes: centred under a camera housing and as wide as its gap when the chosen screen has one,
// else centred 7 points below the top of the visible area. Prefers a screen with a housing, then one named
// "built-in", then the main screen, then the first.
Rect targetFrame(DictationHUDLayout layout, const std::vector<ScreenDescription>& screens);

// Prints one line; true when a housing screen and a plain screen give the expected frames.
bool runSelfTest(std::ostream& out);

}  // namespace DictationHUDGeometry

}  // namespace duzuruz
