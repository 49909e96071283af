#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace duzuruz {

// The dictation key. On X11 `rightOption` is Right Alt; `fn` is seen only where evdev reports KEY_FN.
enum class Hotkey { fn, rightOption };

inline constexpr std::array<Hotkey, 2> kAllHotkeys{Hotkey::fn, Hotkey::rightOption};

std::string_view rawValue(Hotkey key);
std::optional<Hotkey> hotkeyFromRawValue(std::string_view raw);  // exact, case-sensitive

}  // namespace duzuruz
