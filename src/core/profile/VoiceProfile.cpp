/*
 * Keeps a persona made by a language model from the user's transcripts and stores it as a JSON
 * object in settings. Callers count spoken words with spokenWordCount and ask isProfileDue whether
 * enough new words have come since the stored profile. They then call generate, which builds a
 * sample from the newest transcripts and sends it to the rewrite engine with personaInstructions.
 * generate parses the reply with parseAnswer and saves a usable result.
 */
#include "core/profile/VoiceProfile.hpp"

#include "core/history/HistoryEntry.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/settings/Settings.hpp"
#include "core/text/Unicode.hpp"

#include <nlohmann/json.hpp>

namespace duzuruz::VoiceProfileStore {

using icu::UnicodeString;

namespace {

// A first profile needs 80 spoken words; each later one needs 250 more than the count stored with
// the previous profile.
constexpr int64_t kFirstProfileWords = 80;
constexpr int64_t kWordsBetweenProfiles = 250;
// The sample takes the newest 30 transcripts and is cut to 4000 graphemes.
constexpr size_t kSampleEntries = 30;
constexpr int32_t kSampleCharacters = 4000;

// "Title:" / "Style:" in any letter case (the answer is the model's, not ours).
bool hasLabel(const UnicodeString& line, const char* label) {
    // The first six UTF-16 units are compared after ASCII lowercasing, so "TITLE:" and "Title:"
    // both match; a shorter line never matches.
    return text::asciiLowercased(text::toUtf8(UnicodeString(line, 0, 6))) == label;
}

}  // namespace

std::optional<VoiceProfile> load(const SettingsStore& settings) {
    const auto stored = settings.object(Settings::kVoiceProfile);
    // A missing value, or a value of another JSON type, reads as no profile rather than an error.
    if (!stored || !stored->is_object()) {
        return std::nullopt;
    }
    const auto& j = *stored;
    // All three fields must be present with exactly these types; a word count stored as a float
    // such as 100.0 is rejected.
    if (!j.contains("title") || !j["title"].is_string() || !j.contains("summary") ||
        !j["summary"].is_string() || !j.contains("wordCountAtGeneration") ||
        !j["wordCountAtGeneration"].is_number_integer()) {
        return std::nullopt;
    }
    return VoiceProfile{j["title"].get<std::string>(), j["summary"].get<std::string>(),
                        j["wordCountAtGeneration"].get<int64_t>()};
}

void save(SettingsStore& settings, const VoiceProfile& profile) {
    settings.set(Settings::kVoiceProfile, {{"title", profile.title},
                                           {"summary", profile.summary},
                                           {"wordCountAtGeneration", profile.wordCountAtGeneration}});
}

int64_t spokenWordCount(const std::vector<std::string>& transcripts) {
    int64_t words = 0;
    for (const auto& transcript : transcripts) {
        // Words are runs between white space, so attached punctuation counts with its word and an
        // empty transcript adds nothing.
        words += static_cast<int64_t>(text::splitAtWhiteSpace(text::fromUtf8(transcript)).size());
    }
    return words;
}

bool isProfileDue(int64_t totalWords, const std::optional<VoiceProfile>& stored) {
    // Example: with a stored count of 100, a total of 349 is not due (349 - 250 = 99 < 100) but
    // 350 is. With no stored profile, any total from 80 up is due. Past this test totalWords is at
    // least 80, so the subtraction cannot overflow.
    if (totalWords < kFirstProfileWords) {
        return false;
    }
    // A stored count from a hand-edited file may be anything; compare without overflowing.
    return !stored || stored->wordCountAtGeneration <= totalWords - kWordsBetweenProfiles;
}

std::string personaInstructions() {
    return "You will receive samples of one person's dictated speech. Invent a short, fun two-word persona "
           "title "
           "that captures what they talk about and how they speak (examples of the format: \"Design "
           "Inspector\", "
           "\"Pipeline Poet\", \"Deadline Whisperer\"). Then write one short sentence (max 14 words) "
           "describing "
           "their dictation style. Answer in exactly this format, nothing else:\n"
           "Title: <two word title>\n"
           "Style: <one sentence>";
}

std::string sampleText(const std::vector<std::string>& newestFirstTranscripts) {
    std::string joined;
    // Input is newest first, so the first 30 are the most recent; transcripts are separated by
    // newlines.
    for (size_t i = 0; i < newestFirstTranscripts.size() && i < kSampleEntries; ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += newestFirstTranscripts[i];
    }
    const UnicodeString sample = text::fromUtf8(joined);
    // The cut falls on a grapheme boundary, so a character made of several code units is never
    // split.
    return text::toUtf8(UnicodeString(sample, 0, text::graphemeOffset(sample, kSampleCharacters)));
}

std::optional<VoiceProfile> parseAnswer(std::string_view answer, int64_t totalWords) {
    UnicodeString title;
    UnicodeString style;
    const UnicodeString all = text::fromUtf8(answer);
    int32_t start = 0;
    // Using <= lets the piece after the last newline be read, even an empty one. A later Title or
    // Style line replaces an earlier one.
    while (start <= all.length()) {
        int32_t end = all.indexOf(u'\n', start);
        if (end < 0) {
            end = all.length();
        }
        const UnicodeString line = text::trimSpacesAndTabs(UnicodeString(all, start, end - start));
        if (hasLabel(line, "title:")) {
            // The title loses surrounding straight and curly quotes and periods, so Title:
            // "Pipeline Poet". gives Pipeline Poet.
            title = text::trimCharacters(text::trimSpacesAndTabs(UnicodeString(line, 6)), u"\"\u201C\u201D.");
        } else if (hasLabel(line, "style:")) {
            style = text::trimSpacesAndTabs(UnicodeString(line, 6));
        }
        start = end + 1;
    }
    // The limit counts graphemes; an empty or missing style still yields a profile.
    if (title.isEmpty() || static_cast<size_t>(text::graphemeCount(title)) > kMaxTitleLength) {
        return std::nullopt;
    }
    // The profile records the total it was made at, which isProfileDue compares against later.
    return VoiceProfile{text::toUtf8(title), text::toUtf8(style), totalWords};
}

int64_t spokenWordCount(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> transcripts;
    transcripts.reserve(entries.size());
    for (const auto& entry : entries) {
        transcripts.push_back(entry.transcript);
    }
    return spokenWordCount(transcripts);
}

std::optional<VoiceProfile> generate(const std::vector<HistoryEntry>& newestFirst, int64_t totalWords,
                                     const RewriteEngine& engine, SettingsStore& settings) {
    // A note from the engine means it cannot answer now, so no request is made.
    if (engine.availabilityNote()) {
        return std::nullopt;
    }
    std::vector<std::string> transcripts;
    for (size_t i = 0; i < newestFirst.size() && i < kSampleEntries; ++i) {
        transcripts.push_back(newestFirst[i].transcript);
    }
    const std::string sample = sampleText(transcripts);
    // An empty sample leaves nothing to describe, so the model is not asked.
    if (sample.empty()) {
        return std::nullopt;
    }
    std::string answer;
    try {
        answer = engine.rewrite(sample, personaInstructions());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto profile = parseAnswer(answer, totalWords);
    if (profile) {
        // Saved only after the title passes parseAnswer's checks.
        save(settings, *profile);
    }
    return profile;
}

}  // namespace duzuruz::VoiceProfileStore
