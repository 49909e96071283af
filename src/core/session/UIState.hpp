/*
 * Declares the four controller states, an array that lists them in declaration order for
 * iteration, and name(), which gives each state its lowercase label.
 */
#pragma once

#include <array>
#include <string_view>

namespace duzuruz {

// The dictation controller's state, as every view shows it.
enum class UIState { idle, recording, processing, ready };

inline constexpr std::array<UIState, 4> kAllUIStates{UIState::idle, UIState::recording, UIState::processing,
                                                     UIState::ready};

constexpr std::string_view name(UIState state) {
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
    // Reached only for a value outside the enum, which is then labelled "idle".
    return "idle";
}

}  // namespace duzuruz
