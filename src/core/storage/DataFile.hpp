#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

// One JSON data file of the user's. Reads never fail (an unreadable file counts as empty); writes replace the
// file atomically, keep an unreadable file aside before replacing it, and report failure instead of throwing.
// Only a regular file (or a link to one) within the size limit and kMaxDepth levels of nesting is readable;
// each unreadable file is logged once, with the reason.
class DataFile {
  public:
    enum class State { Missing, Readable, Unreadable };
    struct Read {
        State state = State::Missing;
        nlohmann::json value;  // null unless readable
    };
    // Decides whether parsed JSON has the shape its owner can use; anything else is unreadable.
    using Validator = std::function<bool(const nlohmann::json&)>;

    // Our files nest a handful of levels; code that copies or compares a value recurses over its depth.
    static constexpr int kMaxDepth = 256;
    // A bound on what one read may take into memory. The default leaves room for the files users maintain
    // themselves (a dictionary or snippets imported from a glossary); files of ours choose a tighter one.
    static constexpr std::uintmax_t kDefaultMaxBytes = std::uintmax_t{16} * 1024 * 1024;

    explicit DataFile(std::filesystem::path path, Validator isValid = {},
                      std::uintmax_t maxBytes = kDefaultMaxBytes);

    const std::filesystem::path& path() const { return path_; }

    Read read() const;

    // Writes compact JSON. On failure the previous file is intact and `error` (if given) says why.
    bool write(const nlohmann::json& value, std::string* error = nullptr) const;

    // Read-modify-write under an advisory lock that every process of ours honours, so concurrent updates
    // from the application and a command-line run both survive. `change` receives the current content (null
    // when missing or unreadable) and returns false to leave the file alone.
    bool update(const std::function<bool(nlohmann::json&)>& change, std::string* error = nullptr) const;

    // Hears of each unreadable file along with its log line (so command-line modes can tell the user), from
    // whichever thread read it. An empty function stops it.
    using UnreadableListener = std::function<void(const std::filesystem::path& file, const std::string& why)>;
    static void setUnreadableListener(UnreadableListener listener);

  private:
    bool writeLocked(const nlohmann::json& value, std::string* error) const;
    bool keepAsideIfUnreadable() const;
    void removeOrphanedTemporaries() const;

    std::filesystem::path path_;
    Validator isValid_;
    std::uintmax_t maxBytes_;
};

// JSON parsed without recursion and refused beyond DataFile::kMaxDepth levels; null when it cannot be, with
// `why` (if given) saying so.
std::optional<nlohmann::json> parseBoundedJson(std::string_view bytes, std::string* why = nullptr);

// Writes `bytes` beside `path` and renames over it, so readers see the old file or the new one, never half.
// A failed write leaves no temporary file behind.
bool replaceFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error);

// Compact JSON that never throws on strings holding invalid UTF-8 (they are repaired with U+FFFD).
std::string compactJson(const nlohmann::json& value);

}  // namespace duzuruz
