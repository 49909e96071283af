/*
 * SettingsStore caches a JSON object in memory, backed by a DataFile. Reads reload the cache when
 * the file's modification time or size differs from what was last loaded; writes update the file
 * and the cache under the same mutex. The typed getters interpret stored values loosely. The
 * Settings functions supply defaults: hotkey rightOption, output mode prompt, auto-paste on, and
 * the other flags off.
 */
#include "core/settings/Settings.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <cmath>

namespace duzuruz {
namespace fs = std::filesystem;

// The DataFile is given a validator that accepts only JSON objects, plus a byte cap.
SettingsStore::SettingsStore(fs::path file)
    : file_(
          std::move(file), [](const nlohmann::json& j) { return j.is_object(); }, kMaxFileBytes) {}

// Expects mutex_ to be held. An unchanged time and size skip the reload; content that is not
// Readable resets the cache to an empty object.
void SettingsStore::refreshLocked() const {
    std::error_code ec;
    const auto time = fs::last_write_time(file_.path(), ec);
    if (ec) {
        // Missing (or unreadable) file: keep what this run already knows.
        return;
    }
    const auto size = fs::file_size(file_.path(), ec);
    if (loadedTime_ && *loadedTime_ == time && loadedSize_ == size) {
        return;
    }
    const auto read = file_.read();
    values_ = read.state == DataFile::State::Readable ? read.value : nlohmann::json::object();
    loadedTime_ = time;
    loadedSize_ = ec ? 0 : size;
}

// A missing key and a JSON null both read as unset.
std::optional<nlohmann::json> SettingsStore::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    const auto it = values_.find(std::string(key));
    if (it == values_.end() || it->is_null()) {
        return std::nullopt;
    }
    return *it;
}

// Numbers come back as their JSON text, so 1 gives "1"; booleans, arrays and objects read as
// unset.
std::optional<std::string> SettingsStore::string(std::string_view key) const {
    const auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_number()) {
        return value->dump();
    }
    return std::nullopt;
}

// Examples: "YES" lowercases to "yes" and is true; "2" is true; "0.0" and "no" are false; a
// non-zero number is true.
bool SettingsStore::boolean(std::string_view key) const {
    const auto value = object(key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    if (value->is_string()) {
        const std::string s = text::asciiLowercased(value->get<std::string>());
        if (s == "true" || s == "yes") {
            return true;
        }
        char* end = nullptr;
        const double n = std::strtod(s.c_str(), &end);
        // "nan" and "inf" parse as numbers but say nothing: an opt-in must be asked for plainly.
        return end != s.c_str() && std::isfinite(n) && n != 0.0;
    }
    return false;
}

// Under the lock, the key is applied to the object DataFile::update passes in, and the result is
// copied into saved. Applying again to values_ is idempotent when saved was adopted, and covers
// the case where no object came back. Recording the file's time and size afterwards keeps the next
// read from reloading this run's own write.
void SettingsStore::change(std::string_view key, const std::optional<nlohmann::json>& value) {
    std::lock_guard lock(mutex_);
    auto apply = [&](nlohmann::json& object) {
        if (!object.is_object()) {
            object = nlohmann::json::object();
        }
        if (value) {
            object[std::string(key)] = *value;
        } else {
            object.erase(std::string(key));
        }
    };
    nlohmann::json saved;
    file_.update([&](nlohmann::json& current) {
        apply(current);
        saved = current;
        return true;
    });
    // Even when the save failed, this run keeps the new value.
    if (saved.is_object()) {
        values_ = std::move(saved);
    }
    apply(values_);
    std::error_code ec;
    const auto time = fs::last_write_time(file_.path(), ec);
    if (!ec) {
        loadedTime_ = time;
        loadedSize_ = fs::file_size(file_.path(), ec);
    }
}

void SettingsStore::set(std::string_view key, nlohmann::json value) {
    change(key, std::move(value));
}

void SettingsStore::remove(std::string_view key) {
    change(key, std::nullopt);
}

namespace Settings {

// An absent or unrecognised stored string falls back to rightOption.
Hotkey hotkey(const SettingsStore& store) {
    const auto stored = store.string(kHotkey);
    const auto key = stored ? hotkeyFromRawValue(*stored) : std::nullopt;
    return key.value_or(Hotkey::rightOption);
}

// An empty stored locale also falls back to kDefaultLocale.
std::string locale(const SettingsStore& store) {
    const auto stored = store.string(kLocale);
    return stored && !stored->empty() ? *stored : std::string(kDefaultLocale);
}

bool saveHistory(const SettingsStore& store) {
    return store.boolean(kSaveHistory);
}

// The strings "smart" and "raw" map to prompt and exact; any other unknown or absent value gives
// prompt.
OutputMode outputModeFromStored(const std::optional<std::string>& stored) {
    if (!stored) {
        return OutputMode::prompt;
    }
    if (*stored == "smart") {
        return OutputMode::prompt;
    }
    if (*stored == "raw") {
        return OutputMode::exact;
    }
    return outputModeFromRawValue(*stored).value_or(OutputMode::prompt);
}

OutputMode outputMode(const SettingsStore& store) {
    return outputModeFromStored(store.string(kOutputMode));
}

// Only an unset key defaults to on; any stored value goes through boolean, so "off" reads as
// false.
bool autoPaste(const SettingsStore& store) {
    return store.object(kAutoPaste) ? store.boolean(kAutoPaste) : true;
}

bool autoCopy(const SettingsStore& store) {
    return store.boolean(kAutoCopy);
}

void setHotkey(SettingsStore& store, Hotkey key) {
    store.set(kHotkey, std::string(rawValue(key)));
}
void setLocale(SettingsStore& store, std::string_view identifier) {
    store.set(kLocale, std::string(identifier));
}
void setSaveHistory(SettingsStore& store, bool on) {
    store.set(kSaveHistory, on);
}
void setOutputMode(SettingsStore& store, OutputMode mode) {
    store.set(kOutputMode, std::string(rawValue(mode)));
}
void setAutoPaste(SettingsStore& store, bool on) {
    store.set(kAutoPaste, on);
}
void setAutoCopy(SettingsStore& store, bool on) {
    store.set(kAutoCopy, on);
}

}  // namespace Settings
}  // namespace duzuruz
