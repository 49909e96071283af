/*
 * Builds the help texts for desktop setup: the installed sound settings programs to offer, the
 * message when one will not start, and how to turn on the accessibility bus. Program lookup comes
 * in through the FindExecutable callback and the desktop name as an argument, so nothing here
 * reads PATH or the environment itself.
 */
#include "app/DesktopSettings.hpp"

#include "core/text/Unicode.hpp"

#include <array>

namespace duzuruz::desktopSettings {

namespace {

struct Candidate {
    const char* program;
    std::vector<std::string> arguments;
};

// Lowercases the list and compares each colon-separated name exactly: "ubuntu:GNOME" gives
// "ubuntu", then "gnome", which matches. The loop runs while start <= size, so the name after the
// last colon is checked too.
bool namesGnomeFamily(std::string_view currentDesktop) {
    // These desktops keep the accessibility switch in GNOME's own settings schema.
    constexpr std::array<std::string_view, 5> kFamily = {"gnome", "unity", "budgie", "pantheon",
                                                         "gnome-flashback"};
    const std::string desktops = text::asciiLowercased(currentDesktop);
    size_t start = 0;
    while (start <= desktops.size()) {
        size_t end = desktops.find(':', start);
        if (end == std::string::npos) {
            end = desktops.size();
        }
        const std::string_view name = std::string_view(desktops).substr(start, end - start);
        for (const auto member : kFamily) {
            if (name == member) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

constexpr std::string_view kGnomeSwitch =
    "gsettings set org.gnome.desktop.interface toolkit-accessibility true";

}  // namespace

std::vector<Command> soundSettingsCommands(const FindExecutable& findExecutable) {
    const Candidate candidates[] = {
        {"pavucontrol", {}},
        {"pavucontrol-qt", {}},
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"systemsettings5", {"kcm_pulseaudio"}},
        {"kcmshell6", {"kcm_pulseaudio"}},
        {"kcmshell5", {"kcm_pulseaudio"}},
        {"cinnamon-settings", {"sound"}},
        {"mate-volume-control", {}},
    };
    std::vector<Command> found;
    for (const auto& candidate : candidates) {
        // A lookup that returns an empty path counts as not found. Found programs keep the order
        // of the list above.
        if (auto path = findExecutable(candidate.program); path && !path->empty()) {
            found.push_back({std::move(*path), candidate.arguments});
        }
    }
    return found;
}

// Joins the program and its arguments with single spaces: {"gnome-control-center", {"sound"}}
// becomes "gnome-control-center sound" inside the parentheses.
std::string couldNotStart(const Command& command) {
    std::string line = command.program;
    for (const auto& argument : command.arguments) {
        line += ' ' + argument;
    }
    return "The sound settings could not be started (" + line +
           "). Open them yourself to choose the microphone.";
}

std::string accessibilityInstructions(std::string_view currentDesktop) {
    const std::string lead = "Kivo types into other applications through the desktop's accessibility bus. ";
    const std::string close = ", then restart Kivo and the applications you dictate into.";
    // Only the GNOME family gets the gsettings command as the direct instruction.
    if (namesGnomeFamily(currentDesktop)) {
        return lead + "Turn it on with \"" + std::string(kGnomeSwitch) + "\"" + close;
    }
    // Other desktops still get the GNOME command as an example, plus the name of the package that
    // provides the bus.
    return lead + "Turn on assistive technologies in your desktop's accessibility settings (on GNOME: \"" +
           std::string(kGnomeSwitch) + "\")" + close + " The bus comes with the package at-spi2-core.";
}

}  // namespace duzuruz::desktopSettings
