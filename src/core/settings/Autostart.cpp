/*
 * Implements start at login through an XDG desktop entry. Paths come from an injectable
 * Environment: entryFile and installedEntryCandidates resolve XDG base directories, falling back
 * to defaults. entryText copies the first installed application entry that has a [Desktop Entry]
 * group, and builds a minimal one otherwise. isOn parses the autostart file, turnOn writes it and
 * turnOff removes it. The Settings functions store a separate boolean and never touch the file.
 */
#include "core/settings/Autostart.hpp"

#include "core/Log.hpp"
#include "core/storage/DataFile.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace duzuruz {
namespace fs = std::filesystem;

namespace autostart {

namespace {

// Base directories must be absolute; a relative or empty value counts as unset.
std::optional<fs::path> absoluteDirectory(const Environment& env, const char* variable) {
    // Only the first character is checked, so any value that starts with '/' is accepted as
    // absolute.
    const auto value = env(variable);
    if (value && !value->empty() && value->front() == '/') {
        return fs::path(*value);
    }
    return std::nullopt;
}

// An unset or empty HOME falls back to "/", which gives paths such as /.config/autostart/<entry>.
fs::path homeDirectory(const Environment& env) {
    const auto home = env("HOME");
    return home && !home->empty() ? fs::path(*home) : fs::path("/");
}

// Strips spaces, tabs and carriage returns, so files with CRLF line endings parse; a line with
// only these characters becomes empty.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A desktop entry is a few lines; anything larger is not one, and is not taken into memory.
constexpr std::streamsize kMaxEntryBytes = 256 * 1024;

// Asks for one byte more than the limit, so a file that yields kMaxEntryBytes + 1 bytes is
// detected as oversized and refused. An empty file gives an empty string.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(kMaxEntryBytes) + 1, '\0');
    in.read(text.data(), kMaxEntryBytes + 1);
    if (in.bad() || in.gcount() > kMaxEntryBytes) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Calls `keyValue` for every key of the [Desktop Entry] group; returns whether the group was there.
template <typename KeyValue>
bool forEachEntryKey(const std::string& text, KeyValue&& keyValue) {
    // Each group header resets inEntry, so keys in later groups are skipped. Lines without '=' are
    // ignored. A [Desktop Entry] header with no keys still counts as found.
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    bool found = false;
    while (std::getline(lines, line)) {
        const std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') {
            continue;
        }
        if (l.front() == '[') {
            inEntry = l == "[Desktop Entry]";
            found = found || inEntry;
            continue;
        }
        const auto equals = l.find('=');
        if (inEntry && equals != std::string_view::npos) {
            keyValue(trimmed(l.substr(0, equals)), trimmed(l.substr(equals + 1)));
        }
    }
    return found;
}

}  // namespace

Environment processEnvironment() {
    // A snapshot, so a background thread can read it while the process environment changes.
    std::map<std::string, std::string> values;
    // Only these four names are captured; looking up any other name yields nullopt.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
        if (const char* value = std::getenv(name)) {
            values[name] = value;
        }
    }
    // This lookup creates an empty HOME entry when it is missing. If getpwuid also fails, HOME
    // stays empty, which homeDirectory treats as unset.
    if (values["HOME"].empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
            values["HOME"] = pw->pw_dir;
        }
    }
    // The lambda owns the map, so it reads nothing from the live environment afterwards.
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
}

fs::path entryFile(const Environment& env) {
    const fs::path config =
        absoluteDirectory(env, "XDG_CONFIG_HOME").value_or(homeDirectory(env) / ".config");
    return config / "autostart" / std::string(kEntryName);
}

std::vector<fs::path> installedEntryCandidates(const Environment& env) {
    std::vector<fs::path> dataDirs;
    dataDirs.push_back(absoluteDirectory(env, "XDG_DATA_HOME").value_or(homeDirectory(env) / ".local/share"));
    // An unset and an empty XDG_DATA_DIRS both take the defaults; empty and relative segments are
    // dropped below.
    std::string dirs = env("XDG_DATA_DIRS").value_or("");
    if (dirs.empty()) {
        dirs = "/usr/local/share:/usr/share";
    }
    std::istringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (!dir.empty() && dir.front() == '/') {
            dataDirs.emplace_back(dir);
        }
    }
    std::vector<fs::path> candidates;
    for (const auto& data : dataDirs) {
        // The order is kept: the user data directory first, then each system directory as listed.
        candidates.push_back(data / "applications" / std::string(kEntryName));
    }
    return candidates;
}

// Example: "/opt/my app/k" contains a space, so it becomes "\"/opt/my app/k\"". For a\b, the first
// pass gives "a\\b" inside quotes and the second pass doubles each backslash, which leaves four.
// An empty argument becomes "".
std::string execArgument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos) {
        quoted += '"';
        for (const char c : argument) {
            // Inside double quotes, only these four characters are prefixed with a backslash.
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    // Field codes, then the string escapes every value goes through before the quoting is read.
    std::string out;
    // This second pass runs over the quoted result, so backslashes added by the first pass are
    // doubled again.
    for (const char c : quoted) {
        switch (c) {
            case '%':
                out += "%%";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Exec holds only the escaped executable path, with no arguments or field codes.
std::string minimalEntry(const fs::path& executable) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Vadavuv Kivo\n";
    text += "Comment=Hold a key, speak, and the text lands where you type; speech stays on this computer\n";
    text += "Exec=" + execArgument(executable.string()) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

std::string entryText(const fs::path& executable, const Environment& env) {
    // Non-regular, unreadable, oversized or groupless candidates are skipped, and the last three
    // are logged; the no-op callback only tests whether the group exists.
    for (const auto& candidate : installedEntryCandidates(env)) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            continue;
        }
        auto text = readText(candidate);
        if (!text || !forEachEntryKey(*text, [](std::string_view, std::string_view) {})) {
            log::info("Vadavuv Kivo ignored " + candidate.string() + ": not a readable desktop entry");
            continue;
        }
        // text cannot be empty here because a [Desktop Entry] header was found; the newline makes
        // sure the copied file ends its last line.
        if (text->back() != '\n') {
            *text += '\n';
        }
        return *text;
    }
    return minimalEntry(executable);
}

// The value comparisons are exact, so "Hidden=True" does not disable the entry; the flag is only
// ever cleared, so a later key cannot switch it back on.
bool isOn(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return false;
    }
    const auto text = readText(file);
    if (!text) {
        return false;  // the session cannot read it either
    }
    bool on = true;
    const bool isEntry = forEachEntryKey(*text, [&](std::string_view key, std::string_view value) {
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            on = false;
        }
    });
    return isEntry && on;
}

bool turnOn(const fs::path& file, const std::string& text, std::string* error) {
    std::error_code ec;
    // Succeeds without error when the folder already exists.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        if (error) {
            *error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        }
        return false;
    }
    return replaceFileAtomically(file, text, error);
}

bool turnOff(const fs::path& file, std::string* error) {
    std::error_code ec;
    fs::remove(file, ec);
    // A path through something that is not a folder cannot hold the file either.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        if (error) {
            *error = "cannot remove " + file.string() + ": " + ec.message();
        }
        return false;
    }
    return true;
}

}  // namespace autostart

namespace Settings {

// Reads only the stored flag, not the file, and an unset flag is false.
bool startAtLogin(const SettingsStore& store) {
    return store.boolean(kStartAtLogin);
}

void setStartAtLogin(SettingsStore& store, bool on) {
    store.set(kStartAtLogin, on);
}

}  // namespace Settings
}  // namespace duzuruz
