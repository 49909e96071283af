#pragma once

#include "core/hotkey/HotkeyGestures.hpp"

#include <functional>

namespace duzuruz {

// Watchers of the dictation key call this on the main thread for every press and release they see.
using KeyEventHandler = std::function<void(const HotkeyGestures::KeyEvent&)>;

}  // namespace duzuruz
