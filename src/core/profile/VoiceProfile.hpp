#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

class RewriteEngine;
class SettingsStore;
struct HistoryEntry;

// A playful persona made from what the user dictates.
struct VoiceProfile {
    std::string title;    // at most 40 characters
    std::string summary;  // one sentence about the dictation style; may be empty
    int64_t wordCountAtGeneration = 0;

    bool operator==(const VoiceProfile&) const = default;
};

namespace VoiceProfileStore {

inline constexpr size_t kMaxTitleLength = 40;

// The profile under the settings key "voiceProfile"; absent when missing or not in the stored form.
std::optional<VoiceProfile> load(const SettingsStore& settings);
void save(SettingsStore& settings, const VoiceProfile& profile);

// Spoken words of the history: its transcripts split at white space.
int64_t spokenWordCount(const std::vector<std::string>& transcripts);
// A first profile at 80 words, then a new one every 250 more.
bool isProfileDue(int64_t totalWords, const std::optional<VoiceProfile>& stored);

// The model's instructions and the sample it reads: the newest 30 transcripts, at most 4000 characters.
std::string personaInstructions();
std::string sampleText(const std::vector<std::string>& newestFirstTranscripts);

// Reads "Title:" and "Style:" lines from the model's answer; absent when the title is empty or too long.
std::optional<VoiceProfile> parseAnswer(std::string_view answer, int64_t totalWords);

// Spoken words of the saved history, for the due check.
int64_t spokenWordCount(const std::vector<HistoryEntry>& entries);

// Asks the model for a persona from the newest entries and saves it. Every failure (no model, no text, a
// model error, an unusable answer) yields nothing and leaves the stored profile as it was. Blocks while
// the model works: call it off the interface thread.
std::optional<VoiceProfile> generate(const std::vector<HistoryEntry>& newestFirst, int64_t totalWords,
                                     const RewriteEngine& engine, SettingsStore& settings);

}  // namespace VoiceProfileStore
}  // namespace duzuruz
