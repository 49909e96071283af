#pragma once

#include "core/settings/Hotkey.hpp"
#include "core/settings/OutputMode.hpp"
#include "core/storage/DataFile.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

// The per-user settings: one JSON object of typed values, so an absent key stays apart from a stored false.
// Reads come from memory and pick up changes another process of ours saved; writes are read-modify-write
// of the one key under the file lock, so the application and a command-line run never undo each other.
class SettingsStore {
  public:
    // A few short values and the voice profile: a megabyte is far more than they take.
    static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} * 1024 * 1024;

    explicit SettingsStore(std::filesystem::path file);

    std::optional<nlohmann::json> object(std::string_view key) const;
    // A string, or a number's text; anything else reads as absent.
    std::optional<std::string> string(std::string_view key) const;
    // false when absent; numbers are true when non-zero, strings when they say "true", "yes" or a non-zero
    // number.
    bool boolean(std::string_view key) const;

    // A failure to save is logged and otherwise ignored: the value still holds for this run.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return file_.path(); }

  private:
    void refreshLocked() const;
    void change(std::string_view key, const std::optional<nlohmann::json>& value);

    DataFile file_;
    mutable std::mutex mutex_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable std::optional<std::filesystem::file_time_type> loadedTime_;
    mutable std::uintmax_t loadedSize_ = 0;
};

namespace Settings {

inline constexpr std::string_view kHotkey = "hotkey";
inline constexpr std::string_view kLocale = "locale";
inline constexpr std::string_view kSaveHistory = "saveHistory";
inline constexpr std::string_view kOutputMode = "outputMode";
inline constexpr std::string_view kAutoPaste = "autoPaste";
inline constexpr std::string_view kAutoCopy = "autoCopy";
inline constexpr std::string_view kVoiceProfile = "voiceProfile";

inline constexpr std::string_view kDefaultLocale = "en-US";

// X11 never sees an Fn key, so an absent or unrecognised key reads as Right Alt; a stored "fn" is kept.
Hotkey hotkey(const SettingsStore& store);
std::string locale(const SettingsStore& store);
bool saveHistory(const SettingsStore& store);
OutputMode outputMode(const SettingsStore& store);
bool autoPaste(const SettingsStore& store);
bool autoCopy(const SettingsStore& store);

// Legacy values: "smart" is prompt, "raw" is exact; anything unknown or absent is prompt.
OutputMode outputModeFromStored(const std::optional<std::string>& stored);

void setHotkey(SettingsStore& store, Hotkey key);
void setLocale(SettingsStore& store, std::string_view identifier);
void setSaveHistory(SettingsStore& store, bool on);
void setOutputMode(SettingsStore& store, OutputMode mode);
void setAutoPaste(SettingsStore& store, bool on);
void setAutoCopy(SettingsStore& store, bool on);

}  // namespace Settings
}  // namespace duzuruz
