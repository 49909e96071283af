#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace duzuruz {

// One JSON data file of the user's. Reads never fail (an unreadable file counts as empty); writes replace the
// file atomically, keep an unreadable file aside before replacing it, and report failure instead of throwing.
class DataFile {
  public:
    enum class State { Missing, Readable, Unreadable };
    struct Read {
        State state = State::Missing;
        nlohmann::json value;  // null unless readable
    };
    // Decides whether parsed JSON has the shape its owner can use; anything else is unreadable.
    using Validator = std::function<bool(const nlohmann::json&)>;

    explicit DataFile(std::filesystem::path path, Validator isValid = {});

    const std::filesystem::path& path() const { return path_; }

    Read read() const;

    // Writes compact JSON. On failure the previous file is intact and `error` (if given) says why.
    bool write(const nlohmann::json& value, std::string* error = nullptr) const;

    // Read-modify-write under an advisory lock that every process of ours honours, so concurrent updates
    // from the application and a command-line run both survive. `change` receives the current content (null
    // when missing or unreadable) and returns false to leave the file alone.
    bool update(const std::function<bool(nlohmann::json&)>& change, std::string* error = nullptr) const;

  private:
    bool writeLocked(const nlohmann::json& value, std::string* error) const;
    bool keepAsideIfUnreadable() const;

    std::filesystem::path path_;
    Validator isValid_;
};

// Writes `bytes` beside `path` and renames over it, so readers see the old file or the new one, never half.
bool replaceFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error);

// Compact JSON that never throws on strings holding invalid UTF-8 (they are repaired with U+FFFD).
std::string compactJson(const nlohmann::json& value);

}  // namespace duzuruz
