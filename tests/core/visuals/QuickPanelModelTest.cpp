/*
 * Checks the pure model behind the quick panel. make() turns a recording state, hotkey, output
 * mode and an enabled flag into a status label, a tint and one button per output mode. origin()
 * places a panel of a given size beside a tray icon, inside the available screen area. Each test
 * walks a table of cases, and tints are compared through their names from name().
 */
#include "core/visuals/QuickPanelModel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace duzuruz {
namespace {

using QuickPanelModel::State;
using QuickPanelModel::Tint;

// Only the ready label depends on the mode and only the idle label on the hotkey; recording and
// processing ignore both.
TEST(QuickPanelModel, LabelAndTintFollowStateKeyAndMode) {
    struct Case {
        State state;
        Hotkey key;
        OutputMode mode;
        std::string label;
        Tint tint;
    };
    const Case cases[] = {
        {State::idle, Hotkey::rightOption, OutputMode::prompt, "Hold Right Alt to dictate", Tint::mint},
        {State::idle, Hotkey::fn, OutputMode::exact, "Hold fn to dictate", Tint::mint},
        {State::recording, Hotkey::rightOption, OutputMode::clean, "Listening", Tint::orange},
        {State::recording, Hotkey::fn, OutputMode::prompt, "Listening", Tint::orange},
        {State::processing, Hotkey::rightOption, OutputMode::prompt, "Interpreting", Tint::violet},
        {State::processing, Hotkey::fn, OutputMode::clean, "Interpreting", Tint::violet},
        {State::processing, Hotkey::rightOption, OutputMode::exact, "Interpreting", Tint::violet},
        {State::ready, Hotkey::rightOption, OutputMode::prompt, "Prompt ready", Tint::mint},
        {State::ready, Hotkey::fn, OutputMode::clean, "Clean ready", Tint::mint},
        {State::ready, Hotkey::rightOption, OutputMode::exact, "Exact ready", Tint::mint},
    };
    for (const Case& c : cases) {
        // The enabled flag is always true here; OneButtonPerModeSelectedByTheCurrentMode covers
        // the false case.
        const auto model = QuickPanelModel::make(c.state, c.key, c.mode, true);
        EXPECT_EQ(model.stateLabel, c.label);
        EXPECT_EQ(QuickPanelModel::name(model.stateTint), QuickPanelModel::name(c.tint)) << c.label;
    }
}

TEST(QuickPanelModel, OneButtonPerModeSelectedByTheCurrentMode) {
    // Button i must carry kAllOutputModes[i], so the buttons follow that order with fixed titles
    // and tints. The accessible name is the title plus " interpretation".
    for (const OutputMode mode : kAllOutputModes) {
        for (const bool enabled : {true, false}) {
            const auto model = QuickPanelModel::make(State::ready, Hotkey::rightOption, mode, enabled);
            const char* titles[] = {"Prompt", "Clean", "Exact"};
            const Tint tints[] = {Tint::mint, Tint::violet, Tint::silver};
            for (size_t i = 0; i < 3; ++i) {
                const auto& button = model.buttons[i];
                EXPECT_EQ(button.mode, kAllOutputModes[i]);
                EXPECT_EQ(button.title, titles[i]);
                EXPECT_EQ(button.accessibleName, std::string(titles[i]) + " interpretation");
                EXPECT_EQ(button.tint, tints[i]);
                // A locked choice still shows which mode is in force.
                EXPECT_EQ(button.selected, button.mode == mode) << titles[i];
                EXPECT_EQ(button.enabled, enabled) << titles[i];
            }
        }
    }
}

TEST(QuickPanelModel, PlacementFollowsTheTrayIcon) {
    // Box fields read as x, y, width, height, so this available area begins 24 pixels below the
    // screen's top.
    const QuickPanelModel::Box screen{0, 24, 1920, 1056};  // a 24-pixel panel along the top
    struct Case {
        const char* what;
        QuickPanelModel::Box icon;
        QuickPanelModel::Box available;
        QuickPanelModel::Point origin;
    };
    // An empty icon box means the place is unknown: the panel goes to the top-right, 1920 − 386 −
    // 4 = 1530. When the area is smaller than the panel, the origin is pinned to the area's
    // corner. For the icon below the screen, x = 112 − 193 clamps to 0 and y clamps to 1080 − 277
    // = 803.
    const Case cases[] = {
        {"top panel, centred under the icon", {900, 0, 24, 24}, screen, {719, 28}},
        {"top panel, pushed in from the right edge", {1890, 0, 24, 24}, screen, {1534, 28}},
        {"top panel, pushed in from the left edge", {4, 0, 24, 24}, screen, {0, 28}},
        {"bottom panel, above the icon", {1800, 1050, 30, 30}, {0, 0, 1920, 1050}, {1534, 769}},
        {"icon inside the screen's upper half", {500, 300, 24, 24}, {0, 0, 1920, 1080}, {319, 328}},
        {"icon inside the lower half", {500, 700, 24, 24}, {0, 0, 1920, 1080}, {319, 419}},
        {"second screen to the right", {2800, 0, 24, 24}, {1920, 24, 1280, 1000}, {2619, 28}},
        {"unknown place: top-right corner", {}, screen, {1530, 28}},
        {"unknown place on a screen smaller than the panel", {}, {10, 20, 300, 200}, {10, 20}},
        {"icon off the screen's bottom edge", {100, 1200, 24, 24}, {0, 0, 1920, 1080}, {0, 803}},
    };
    for (const Case& c : cases) {
        // The panel is 386 by 277. In the first case the icon's centre 912 minus half the width
        // (193) gives 719, and y is the icon's bottom (24) plus a 4-pixel gap, 28. Above a bottom
        // icon, y is 1050 − 277 − 4 = 769.
        EXPECT_EQ(QuickPanelModel::origin(c.icon, c.available, 386, 277), c.origin) << c.what;
    }
}

}  // namespace
}  // namespace duzuruz
