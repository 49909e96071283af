#pragma once

#include "core/session/UIState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

// How the status item shows the dictation state: the tint of its waveform icon and its tool tip.
struct StatusItemLook {
    using State = UIState;

    struct Rgb {
        std::uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const Rgb&) const = default;
    };

    Rgb tint;
    std::string_view label;  // "listening", "recording", ...
    std::string toolTip;     // the product name, a middle dot, the label

    static StatusItemLook of(State state);
};

// Audio frames arrive far faster than a tray can show them: an unforced redraw within 1/15 s of the last
// one is skipped; a forced one (a state change) always goes through. Either resets the interval.
class IconRedrawThrottle {
  public:
    static constexpr double minimumInterval = 1.0 / 15.0;

    bool shouldRedraw(bool forced, double nowSeconds);
    // How long until an unforced redraw would go through; 0 when it would now.
    double secondsUntilAllowed(double nowSeconds) const;

  private:
    std::optional<double> last_;
};

}  // namespace duzuruz
