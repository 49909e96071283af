/*
 * Pins the fixed list of two transforms, with their ids, labels, keys and instruction texts. It
 * also pins the rule by which transformForKey maps a digit key and modifier state to one of them:
 * Alt must be the only real modifier held, while Caps Lock and Num Lock are ignored.
 */
#include "core/rewrite/Transform.hpp"

#include <gtest/gtest.h>

#include <string>

namespace duzuruz {
namespace {

// Order is part of the contract: index 0 is polish on Alt+1 and index 1 is prompt engineer on
// Alt+2. The size assertion stops the test before indexing a shorter list.
TEST(Transform, TheTwoTransformsInOrder) {
    const auto& all = Transform::all();
    ASSERT_EQ(all.size(), 2u);

    EXPECT_EQ(all[0].id, "polish");
    EXPECT_EQ(all[0].name, "Polish");
    EXPECT_EQ(all[0].keyLabel, "Alt+1");
    EXPECT_EQ(all[0].key, '1');
    EXPECT_EQ(
        all[0].description,
        "Fixes grammar, spelling and punctuation and tightens the wording without changing meaning or tone.");
    EXPECT_EQ(
        all[0].instructions,
        "Polish the user's text: fix grammar, spelling and punctuation, and improve clarity and flow. Keep "
        "the meaning, tone, formatting and language unchanged.");

    EXPECT_EQ(all[1].id, "promptEngineer");
    EXPECT_EQ(all[1].name, "Prompt Engineer");
    EXPECT_EQ(all[1].keyLabel, "Alt+2");
    EXPECT_EQ(all[1].key, '2');
    EXPECT_EQ(all[1].description,
              "Turns a rough idea into a clear, well-structured prompt for an AI assistant.");
    EXPECT_EQ(
        all[1].instructions,
        "Rewrite the user's rough notes as a clear, well-structured prompt for an AI assistant: state the "
        "goal, the relevant context, explicit instructions, and any constraints or output format "
        "requirements.");
}

TEST(Transform, OnlyAltAloneWithOneOrTwoAsksForATransform) {
    struct Case {
        const char* what;
        char key;
        ShortcutModifiers modifiers;
        const char* expected;  // the transform's id, or none
    };
    // Shift, Control or Super held alongside Alt reject the key, as do a digit with no transform
    // and a missing Alt; a lock key never stands in for Alt.
    const Case cases[] = {
        {"Alt+1", '1', {.alt = true}, "polish"},
        {"Alt+2", '2', {.alt = true}, "promptEngineer"},
        {"Alt+1 with Caps Lock on", '1', {.alt = true, .capsLock = true}, "polish"},
        {"Alt+1 with Num Lock on", '1', {.alt = true, .numLock = true}, "polish"},
        {"Alt+2 with both locks on", '2', {.alt = true, .capsLock = true, .numLock = true}, "promptEngineer"},
        {"Alt+Shift+1", '1', {.shift = true, .alt = true}, nullptr},
        {"Ctrl+Alt+1", '1', {.control = true, .alt = true}, nullptr},
        {"Super+Alt+1", '1', {.alt = true, .super = true}, nullptr},
        {"Alt+3", '3', {.alt = true}, nullptr},
        {"1 alone", '1', {}, nullptr},
        {"Ctrl+1", '1', {.control = true}, nullptr},
        {"Caps Lock and 1", '1', {.capsLock = true}, nullptr},
    };
    for (const auto& c : cases) {
        const Transform* transform = transformForKey(c.key, c.modifiers);
        if (c.expected) {
            // ASSERT ends the test before a null result is dereferenced on the next line.
            ASSERT_NE(transform, nullptr) << c.what;
            EXPECT_EQ(transform->id, c.expected) << c.what;
        } else {
            EXPECT_EQ(transform, nullptr) << c.what;
        }
    }
}

}  // namespace
}  // namespace duzuruz
