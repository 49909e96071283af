/*
 * Holds the fixed table of selected-text rewrites and finds the one a key pressed with Alt asks
 * for.
 */
#include "core/rewrite/Transform.hpp"

namespace duzuruz {

const std::array<Transform, 2>& Transform::all() {
    // A function-local static, so the pointers transformForKey returns stay valid for the rest of
    // the program.
    static const std::array<Transform, 2> transforms{{
        {"polish", "Polish", "Alt+1", 18, '1',
         "Fixes grammar, spelling and punctuation and tightens the wording without changing meaning or tone.",
         "Polish the user's text: fix grammar, spelling and punctuation, and improve clarity and flow. Keep "
         "the "
         "meaning, tone, formatting and language unchanged."},
        {"promptEngineer", "Prompt Engineer", "Alt+2", 19, '2',
         "Turns a rough idea into a clear, well-structured prompt for an AI assistant.",
         "Rewrite the user's rough notes as a clear, well-structured prompt for an AI assistant: state the "
         "goal, "
         "the relevant context, explicit instructions, and any constraints or output format requirements."},
    }};
    return transforms;
}

const Transform* transformForKey(char key, ShortcutModifiers modifiers) {
    // Shift, Control or Super rule the press out; capsLock, numLock and rightAlt are not checked,
    // so they never block a match.
    if (!modifiers.alt || modifiers.shift || modifiers.control || modifiers.super) {
        return nullptr;
    }
    // A linear search by key character; for example '1' returns Polish.
    for (const Transform& transform : Transform::all()) {
        if (transform.key == key) {
            return &transform;
        }
    }
    return nullptr;
}

}  // namespace duzuruz
