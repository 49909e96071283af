#pragma once

#include "core/session/UIState.hpp"
#include "core/settings/Hotkey.hpp"
#include "core/settings/OutputMode.hpp"

#include <array>
#include <string>
#include <string_view>

namespace duzuruz {

// What the quick panel shows, decided without any drawing: the line that says what the dictation key does
// now, the colour that frames it, and the three mode choices.
namespace QuickPanelModel {

using State = UIState;

enum class Tint { mint, orange, violet, silver };
std::string_view name(Tint tint);

// How the panel names the dictation key: "Right Alt" or "fn".
std::string_view keyName(Hotkey key);

struct ModeButton {
    OutputMode mode = OutputMode::prompt;
    std::string title;           // "Prompt"
    std::string accessibleName;  // "Prompt interpretation"
    Tint tint = Tint::mint;
    bool selected = false;
    bool enabled = true;  // a disabled choice does not react, but still shows whether it is selected

    bool operator==(const ModeButton&) const = default;
};

struct Model {
    std::string stateLabel;
    Tint stateTint = Tint::mint;
    std::array<ModeButton, 3> buttons;  // prompt, clean, exact

    bool operator==(const Model&) const = default;
};

// What the dictation key does now: "Hold Right Alt to dictate", "Listening", "Interpreting", "Clean ready".
std::string stateLabel(State state, Hotkey key, OutputMode mode);
Tint stateTint(State state);

Model make(State state, Hotkey key, OutputMode mode, bool modeSelectionEnabled);

// Screen rectangles in the desktop's coordinates, y growing downwards.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Box&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;

    bool operator==(const Point&) const = default;
};

// Space between the tray icon, or the screen's corner, and the panel.
inline constexpr int kGap = 4;

// Where the panel's top-left corner goes: under a tray icon in the upper half of the screen, over one in the
// lower half, centred on it; in the top-right corner when the icon's place is unknown (an empty box). The
// panel stays inside `available`; if it cannot fit, its top-left corner stays on screen.
Point origin(const Box& trayIcon, const Box& available, int width, int height);

}  // namespace QuickPanelModel

}  // namespace duzuruz
