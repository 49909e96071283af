/*
 * Builds the quick panel's content and placement as plain values: the state line and its tint, the
 * three mode buttons, and the panel's top-left corner next to the tray icon. make combines
 * stateLabel and stateTint with one button per output mode; origin is separate and only does
 * rectangle arithmetic.
 */
#include "core/visuals/QuickPanelModel.hpp"

#include <algorithm>

namespace duzuruz::QuickPanelModel {

namespace {

Tint modeTint(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return Tint::mint;
        case OutputMode::clean:
            return Tint::violet;
        case OutputMode::exact:
            return Tint::silver;
    }
    // Reached only for a value outside the listed enumerators.
    return Tint::mint;
}

// Keeps [start, start + length) inside [low, high); when it cannot fit, `start` stays at `low`.
int clampSpan(int start, int length, int low, int high) {
    // For example, start 900 with length 200 in 0..1000 moves to 800; with length 1200, high -
    // length is -200 and max lifts the start to 0.
    return std::max(low, std::min(start, high - length));
}

}  // namespace

std::string stateLabel(State state, Hotkey key, OutputMode mode) {
    switch (state) {
        case State::idle:
            return "Hold " + std::string(keyName(key)) + " to dictate";
        case State::recording:
            return "Listening";
        case State::processing:
            return "Interpreting";
        case State::ready:
            return std::string(title(mode)) + " ready";
    }
    return {};
}

Tint stateTint(State state) {
    switch (state) {
        case State::recording:
            return Tint::orange;
        case State::processing:
            return Tint::violet;
        case State::idle:
        case State::ready:
            return Tint::mint;
    }
    return Tint::mint;
}

std::string_view name(Tint tint) {
    switch (tint) {
        case Tint::mint:
            return "mint";
        case Tint::orange:
            return "orange";
        case Tint::violet:
            return "violet";
        case Tint::silver:
            return "silver";
    }
    return "mint";
}

std::string_view keyName(Hotkey key) {
    return key == Hotkey::fn ? "fn" : "Right Alt";
}

Model make(State state, Hotkey key, OutputMode mode, bool modeSelectionEnabled) {
    Model model;
    model.stateLabel = stateLabel(state, key, mode);
    model.stateTint = stateTint(state);
    // Buttons follow the order of kAllOutputModes, and the entry equal to mode is marked selected.
    // Disabling selection changes only enabled, never selected.
    for (size_t i = 0; i < kAllOutputModes.size(); ++i) {
        const OutputMode choice = kAllOutputModes[i];
        ModeButton& button = model.buttons[i];
        button.mode = choice;
        button.title = std::string(title(choice));
        button.accessibleName = button.title + " interpretation";
        button.tint = modeTint(choice);
        button.selected = choice == mode;
        button.enabled = modeSelectionEnabled;
    }
    return model;
}

Point origin(const Box& trayIcon, const Box& available, int width, int height) {
    const int right = available.x + available.width;
    const int bottom = available.y + available.height;
    // With no known icon, the panel goes to the top-right corner, kGap in from the right edge and
    // down from the top.
    if (trayIcon.empty()) {
        return {clampSpan(right - kGap - width, width, available.x, right),
                clampSpan(available.y + kGap, height, available.y, bottom)};
    }
    // Compare doubled centres so odd sizes need no rounding.
    const bool trayInUpperHalf = 2 * trayIcon.y + trayIcon.height < 2 * available.y + available.height;
    // The panel sits below the icon when the icon is in the upper half and above it otherwise,
    // kGap apart either way.
    const int y = trayInUpperHalf ? trayIcon.y + trayIcon.height + kGap : trayIcon.y - kGap - height;
    // Centred on the icon: icon x 100, width 20 and panel width 200 give 100 + (20 - 200) / 2 =
    // 10.
    const int x = trayIcon.x + (trayIcon.width - width) / 2;
    return {clampSpan(x, width, available.x, right), clampSpan(y, height, available.y, bottom)};
}

}  // namespace duzuruz::QuickPanelModel
