#pragma once

#include "core/settings/Settings.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// Starting at login the way desktop sessions do it: a desktop entry in the user's autostart folder. The file
// is the truth; the setting only remembers what it last was.
namespace autostart {

inline constexpr std::string_view kEntryName = "org.duzuruzozir.DuzuruzOzir.desktop";
inline constexpr std::string_view kIconName = "org.duzuruzozir.DuzuruzOzir";

// One environment variable, absent when unset; tests pass their own.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
// This process's variables that matter here, as they are now: safe to read on any thread later.
Environment processEnvironment();

// $XDG_CONFIG_HOME/autostart/<entry> (default ~/.config/...).
std::filesystem::path entryFile(const Environment& env = processEnvironment());

// Where the installed application entry is looked for, first match wins: $XDG_DATA_HOME/applications, then
// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share). Relative directories are ignored.
std::vector<std::filesystem::path> installedEntryCandidates(const Environment& env = processEnvironment());

// One Exec argument: quoted and escaped when it holds a reserved character, '%' doubled, then escaped as a
// string value (so a backslash becomes four), so the session runs exactly `argument`.
std::string execArgument(std::string_view argument);

// An entry that starts `executable` when no installed entry can be copied.
std::string minimalEntry(const std::filesystem::path& executable);

// The installed application entry's text when one is found and readable, else minimalEntry(executable).
std::string entryText(const std::filesystem::path& executable, const Environment& env = processEnvironment());

// Whether the session would start us: the file exists and neither hides itself nor turns itself off (as the
// desktops' own start-up tools leave an entry they disable).
bool isOn(const std::filesystem::path& file);

// Writes `text` to `file` atomically, creating its folder. On failure `error` says why.
bool turnOn(const std::filesystem::path& file, const std::string& text, std::string* error);
// Removes `file`; a file that is not there is already off.
bool turnOff(const std::filesystem::path& file, std::string* error);

}  // namespace autostart

namespace Settings {

inline constexpr std::string_view kStartAtLogin = "startAtLogin";
bool startAtLogin(const SettingsStore& store);
void setStartAtLogin(SettingsStore& store, bool on);

}  // namespace Settings
}  // namespace duzuruz
