#include "app/AppDelegate.hpp"

namespace duzuruz {

std::string_view AppDelegate::name(UIState state) {
    switch (state) {
        case UIState::idle:
            return "idle";
        case UIState::recording:
            return "recording";
        case UIState::processing:
            return "processing";
        case UIState::ready:
            return "ready";
    }
    return "idle";
}

}  // namespace duzuruz
