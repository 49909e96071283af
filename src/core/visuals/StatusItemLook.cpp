#include "core/visuals/StatusItemLook.hpp"

namespace duzuruz {

StatusItemLook StatusItemLook::of(State state) {
    // Desktops have no shared "system" orange, purple and green, so the item borrows the interface's own
    // state colours: orange is the brand accent, purple its violet; green is its mint pulled towards green,
    // because mint alone reads as teal at tray size.
    StatusItemLook look;
    switch (state) {
        case State::idle:
            look.tint = {255, 255, 255};
            look.label = "listening";
            break;
        case State::recording:
            look.tint = {255, 110, 26};
            look.label = "recording";
            break;
        case State::processing:
            look.tint = {157, 134, 255};
            look.label = "processing";
            break;
        case State::ready:
            look.tint = {82, 222, 140};
            look.label = "result ready";
            break;
    }
    look.toolTip = "Vadavuv Kivo \u00B7 " + std::string(look.label);
    return look;
}

bool IconRedrawThrottle::shouldRedraw(bool forced, double nowSeconds) {
    // A clock that went backwards would otherwise hold the icon still until it caught up again.
    if (!forced && last_ && nowSeconds >= *last_ && nowSeconds - *last_ < minimumInterval) {
        return false;
    }
    last_ = nowSeconds;
    return true;
}

double IconRedrawThrottle::secondsUntilAllowed(double nowSeconds) const {
    if (!last_ || nowSeconds < *last_ || nowSeconds - *last_ >= minimumInterval) {
        return 0;
    }
    return *last_ + minimumInterval - nowSeconds;
}

}  // namespace duzuruz
