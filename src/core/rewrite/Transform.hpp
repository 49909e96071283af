#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace duzuruz {

// One rewrite of selected text the user triggers with a shortcut, without dictating.
struct Transform {
    std::string_view id;
    std::string_view name;      // also the prefix of status and error texts
    std::string_view keyLabel;  // the shortcut as shown: "Alt+1"
    std::uint16_t keyCode;      // the key's code in the original key table (18 for 1, 19 for 2)
    char key;                   // the key on this desktop: '1', '2'
    std::string_view description;
    std::string_view instructions;

    // Polish (Alt+1), then Prompt Engineer (Alt+2).
    static const std::array<Transform, 2>& all();
};

// The modifier keys held with a key press, as the desktop reports them.
struct ShortcutModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    bool capsLock = false;
    bool numLock = false;
    bool rightAlt = false;  // the right Alt key is down (the dictation key on most setups)
};

// The transform a key press asks for: its key with Alt alone (Caps Lock and Num Lock ignored); none for
// anything else.
const Transform* transformForKey(char key, ShortcutModifiers modifiers);

}  // namespace duzuruz
