/*
 * Reads the user's snippet file afresh on every call and expands triggers in a text. load hands
 * DataFile a validator built from decode, so a file of the wrong shape fails the read itself, then
 * decodes the accepted value again to build the list. expand calls load each time and turns each
 * snippet into a PhraseReplacer rule.
 */
#include "core/userdata/SnippetStore.hpp"

#include "core/storage/DataFile.hpp"
#include "core/storage/Uuid.hpp"
#include "core/text/PhraseReplacer.hpp"
#include "core/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace duzuruz::SnippetStore {

namespace {

// All or nothing: the first element that is not an object, lacks one of the three keys, holds a
// non-string, or has an id Uuid::canonical rejects fails the whole array, so one bad entry yields
// no snippets. Ids are kept in canonical form.
std::optional<std::vector<Snippet>> decode(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<Snippet> snippets;
    snippets.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_object()) {
            return std::nullopt;
        }
        const auto id = element.find("id");
        const auto trigger = element.find("trigger");
        const auto expansion = element.find("expansion");
        if (id == element.end() || trigger == element.end() || expansion == element.end() ||
            !id->is_string() || !trigger->is_string() || !expansion->is_string()) {
            return std::nullopt;
        }
        const auto canonicalId = Uuid::canonical(id->get_ref<const std::string&>());
        if (!canonicalId) {
            return std::nullopt;
        }
        snippets.push_back({*canonicalId, trigger->get<std::string>(), expansion->get<std::string>()});
    }
    return snippets;
}

}  // namespace

std::vector<Snippet> load(const std::filesystem::path& directory) {
    // Validated on reading, so a file of the wrong shape is reported like any other unreadable one.
    const auto read = DataFile(directory / kFileName, [](const nlohmann::json& value) {
                          return decode(value).has_value();
                      }).read();
    // Missing, unreadable and wrongly shaped files all arrive here as a state other than Readable.
    if (read.state != DataFile::State::Readable) {
        return {};
    }
    return decode(read.value).value_or(std::vector<Snippet>{});
}

std::string expand(std::string_view text, const std::filesystem::path& directory) {
    const auto snippets = load(directory);
    // With no snippets the text comes back unchanged, skipping the round trip through ICU strings.
    if (snippets.empty()) {
        return std::string(text);
    }
    std::vector<PhraseReplacer::Rule> rules;
    rules.reserve(snippets.size());
    for (const auto& snippet : snippets) {
        // Example: the trigger " sig " matches "sig" but ranks as five graphemes.
        const icu::UnicodeString trigger = text::fromUtf8(snippet.trigger);
        // Ranked by the trigger as written, matched without the spaces around it.
        rules.push_back({text::trimSpacesAndTabs(trigger), text::fromUtf8(snippet.expansion),
                         text::graphemeCount(trigger)});
    }
    return text::toUtf8(
        PhraseReplacer::applyOnce(std::move(rules), PhraseReplacer::Insert::literally, text::fromUtf8(text)));
}

}  // namespace duzuruz::SnippetStore
