#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz::desktopSettings {

// A program to start and its arguments.
struct Command {
    std::string program;  // as found on PATH
    std::vector<std::string> arguments;
    bool operator==(const Command&) const = default;
};

// The path of an installed program, like QStandardPaths::findExecutable.
using FindExecutable = std::function<std::optional<std::string>(const std::string& name)>;

// The installed programs that let the user choose the microphone, the most direct first: the PulseAudio
// mixer (which XFCE and LXQt use as their own sound settings), then the sound pages of GNOME, KDE Plasma,
// Cinnamon and MATE. Empty when none is installed.
std::vector<Command> soundSettingsCommands(const FindExecutable& findExecutable);

// What to tell the user when no sound settings program is installed.
inline constexpr std::string_view kInstallSoundSettings = "Install pavucontrol to choose the microphone.";

// What to tell the user when the sound settings are installed yet none of them would start.
std::string couldNotStart(const Command& command);

// How to let Kivo type into other applications on the desktop named by XDG_CURRENT_DESKTOP (a
// colon-separated list such as "ubuntu:GNOME"); there is no per-program grant to open on Linux.
std::string accessibilityInstructions(std::string_view currentDesktop);

}  // namespace duzuruz::desktopSettings
