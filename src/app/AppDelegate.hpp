#pragma once

#include <array>
#include <string_view>

namespace duzuruz {

// The dictation controller. Its state machine, published state and setters arrive with the controller
// itself; the state type is shared now because the interface texts already depend on it.
class AppDelegate {
  public:
    enum class UIState { idle, recording, processing, ready };
    static constexpr std::array<UIState, 4> kAllUIStates{UIState::idle, UIState::recording,
                                                         UIState::processing, UIState::ready};

    static std::string_view name(UIState state);
};

}  // namespace duzuruz
