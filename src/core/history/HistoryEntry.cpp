/*
 * Converts history entries to and from JSON objects and arrays. It also accepts older records that
 * carried one "text" field in place of transcript and renderedText. decode fills a missing id,
 * texts or mode from fallbacks. It rejects wrongly typed values, an id Uuid::canonical refuses, a
 * missing or non-numeric date, and an unknown mode. decodeList fails as a whole when any element
 * fails. The self-test covers an old record, an encode–compact–parse–decode round trip, the mode
 * titles and the grouping HistoryOrganizer produces.
 */
#include "core/history/HistoryEntry.hpp"

#include "core/history/HistoryOrganizer.hpp"
#include "core/storage/DataFile.hpp"
#include "core/storage/ReferenceDate.hpp"
#include "core/storage/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace duzuruz {

namespace {

// An optional key: absent and null both mean "not there". False when present with the wrong type.
bool optionalString(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    // out is left untouched when the key is absent; each caller starts it as nullopt.
    out = it->get<std::string>();
    return true;
}

}  // namespace

HistoryEntry HistoryEntry::make(std::string transcript, std::string renderedText,
                                std::optional<double> duration, OutputMode mode) {
    // Brace initialisation in field order: id, transcript, renderedText, date, duration,
    // outputMode.
    return {Uuid::make(), std::move(transcript), std::move(renderedText), ReferenceDate::now(), duration,
            mode};
}

nlohmann::json HistoryEntry::encode(const HistoryEntry& entry) {
    nlohmann::json object = {{"id", entry.id},
                             {"transcript", entry.transcript},
                             {"renderedText", entry.renderedText},
                             {"date", entry.date},
                             {"outputMode", entry.outputMode}};
    // An unmeasured duration is left out, and decode reads the missing key back as no duration.
    if (entry.duration) {
        object["duration"] = *entry.duration;
    }
    return object;
}

std::optional<HistoryEntry> HistoryEntry::decode(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    HistoryEntry entry;

    std::optional<std::string> id;
    std::optional<std::string> transcript;
    std::optional<std::string> renderedText;
    std::optional<std::string> legacyText;
    std::optional<std::string> mode;
    if (!optionalString(value, "id", id) || !optionalString(value, "transcript", transcript) ||
        !optionalString(value, "renderedText", renderedText) || !optionalString(value, "text", legacyText) ||
        !optionalString(value, "outputMode", mode)) {
        return std::nullopt;
    }
    // A present id is normalised through Uuid::canonical, and an unparsable one fails the record.
    // A missing id gets a fresh one, so each decode of such a record yields a different id.
    if (id) {
        auto canonical = Uuid::canonical(*id);
        if (!canonical) {
            return std::nullopt;
        }
        entry.id = std::move(*canonical);
    } else {
        entry.id = Uuid::make();
    }
    // renderedText falls back to "text", then to empty. transcript falls back to "text", then to
    // the rendered text. Examples: {"text":"Hi"} gives "Hi" for both, and {"renderedText":"R"}
    // gives transcript "R".
    entry.renderedText = renderedText ? *renderedText : legacyText.value_or("");
    entry.transcript = transcript ? *transcript : legacyText ? *legacyText : entry.renderedText;

    const auto date = value.find("date");
    // The date is the only required key; any JSON number is read as a double.
    if (date == value.end() || !date->is_number()) {
        return std::nullopt;
    }
    entry.date = date->get<double>();

    // A null duration is treated like an absent one; any other non-number fails the record.
    if (const auto duration = value.find("duration"); duration != value.end() && !duration->is_null()) {
        if (!duration->is_number()) {
            return std::nullopt;
        }
        entry.duration = duration->get<double>();
    }
    // Without a mode, the struct's default, prompt, stays.
    if (mode) {
        const auto decoded = outputModeFromRawValue(*mode);
        if (!decoded) {
            return std::nullopt;
        }
        entry.outputMode = *decoded;
    }
    return entry;
}

nlohmann::json HistoryEntry::encodeList(const std::vector<HistoryEntry>& entries) {
    // Starting from an explicit array makes an empty vector encode as [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        list.push_back(encode(entry));
    }
    return list;
}

std::optional<std::vector<HistoryEntry>> HistoryEntry::decodeList(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<HistoryEntry> entries;
    entries.reserve(value.size());
    for (const auto& element : value) {
        // One bad element discards the whole list; the readable part is not returned.
        auto entry = decode(element);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

bool HistoryEntry::runSelfTest(std::ostream& out) {
    const auto check = [&]() {
        // An older file with a single text.
        const auto legacy =
            decodeList(nlohmann::json::parse(R"([{"text":"Legacy prompt","date":0,"duration":3.5}])"));
        if (!legacy || legacy->size() != 1 || (*legacy)[0].transcript != "Legacy prompt" ||
            (*legacy)[0].renderedText != "Legacy prompt") {
            return false;
        }

        // Through the writer's bytes and back.
        const HistoryEntry original{
            Uuid::make(), "What the person said", "Clear request for the AI", ReferenceDate::fromUnix(12),
            4.0,          OutputMode::clean};
        const auto reread = decodeList(nlohmann::json::parse(compactJson(encodeList({original}))));
        // Comparing whole entries covers every field, including date and duration, after the
        // compact text has been parsed.
        if (!reread || reread->size() != 1 || (*reread)[0] != original) {
            return false;
        }

        if (title(OutputMode::prompt) != "Prompt" || title(OutputMode::clean) != "Clean" ||
            title(OutputMode::exact) != "Exact") {
            return false;
        }

        const HistoryEntry a{Uuid::make(),
                             "Please create a Vadavuv Kivo history workspace.",
                             "Create a Vadavuv Kivo history workspace.",
                             ReferenceDate::fromUnix(600),
                             5.0,
                             OutputMode::prompt};
        const HistoryEntry b{Uuid::make(),
                             "Remove the lock icons from the history list.",
                             "Remove lock icons from the history list.",
                             ReferenceDate::fromUnix(300),
                             4.0,
                             OutputMode::clean};
        const HistoryEntry c{Uuid::make(),
                             "Draft an unrelated grocery list.",
                             "Draft an unrelated grocery list.",
                             ReferenceDate::fromUnix(-7200),
                             3.0,
                             OutputMode::exact};
        // Passes only when a and b form the first group, a first, titled "Vadavuv Kivo history
        // workspace" and carrying a's id, and c forms the second group.
        const auto projects = HistoryOrganizer::projects({c, b, a});
        return projects.size() == 2 && projects[0].entries == std::vector<HistoryEntry>{a, b} &&
               projects[0].title == "Vadavuv Kivo history workspace" && projects[0].id == a.id &&
               projects[1].entries == std::vector<HistoryEntry>{c};
    };
    const bool passed = check();
    out << (passed ? "PASS" : "FAIL") << ": speech history migration\n";
    return passed;
}

}  // namespace duzuruz
