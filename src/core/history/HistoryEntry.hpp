#pragma once

#include "core/settings/OutputMode.hpp"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// One kept dictation result.
struct HistoryEntry {
    std::string id;                  // canonical upper-case UUID, fixed when the entry is made
    std::string transcript;          // what the recognizer heard
    std::string renderedText;        // what the program delivered
    double date = 0;                 // seconds since 2001-01-01 00:00:00 UTC; fixed
    std::optional<double> duration;  // seconds of recording, when measured
    OutputMode outputMode = OutputMode::prompt;

    bool operator==(const HistoryEntry&) const = default;

    // A new entry with a fresh id, dated now.
    static HistoryEntry make(std::string transcript, std::string renderedText, std::optional<double> duration,
                             OutputMode mode);

    // history.json: an array of entry objects. Reading accepts the older single-"text" records; a record
    // without a date, with a wrongly typed value or an unknown mode makes the whole list unreadable.
    static nlohmann::json encodeList(const std::vector<HistoryEntry>& entries);
    static std::optional<std::vector<HistoryEntry>> decodeList(const nlohmann::json& value);
    static nlohmann::json encode(const HistoryEntry& entry);
    static std::optional<HistoryEntry> decode(const nlohmann::json& value);

    // Prints one line; true when the reading of older files, the round trip, the mode names and the
    // grouping into sessions all hold.
    static bool runSelfTest(std::ostream& out);
};

}  // namespace duzuruz
