/*
 * Maps hotkeys to their stored strings and back, searching kAllHotkeys so parsing matches exactly
 * what rawValue produces.
 */
#include "core/settings/Hotkey.hpp"

namespace duzuruz {

std::string_view rawValue(Hotkey key) {
    return key == Hotkey::fn ? "fn" : "rightOption";
}

std::optional<Hotkey> hotkeyFromRawValue(std::string_view raw) {
    for (Hotkey key : kAllHotkeys) {
        if (rawValue(key) == raw) {
            return key;
        }
    }
    return std::nullopt;
}

}  // namespace duzuruz
