#pragma once

#include "core/history/HistoryEntry.hpp"
#include "core/history/HistoryOrganizer.hpp"
#include "core/review/ConfidenceIssue.hpp"
#include "core/session/UIState.hpp"
#include "core/settings/Hotkey.hpp"
#include "core/settings/OutputMode.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the main window shows, decided without widgets: its pages, the sidebar's attention card, the history
// console's search, selection and metadata lines, the settings rows and the word review bar.
namespace duzuruz {

enum class ConsolePage { studio, prompts, settings };
std::string_view rawValue(ConsolePage page);  // "studio", "prompts", "settings"

// The sidebar card that says what needs the user now.
struct SidebarAttention {
    enum class Tint { accent, violet, mint, danger, amber };

    std::string eyebrow;  // upper case
    std::string title;
    std::string detail;
    std::string icon;  // a symbol name: "waveform", "mic.slash.fill", …
    Tint tint = Tint::mint;
    bool opensSettings = false;

    bool operator==(const SidebarAttention&) const = default;
};

// The controller's published values the card is computed from.
struct AttentionInputs {
    UIState uiState = UIState::idle;
    bool isHandsFree = false;
    std::optional<std::string> transformStatus;
    std::size_t confidenceIssueCount = 0;
    OutputMode outputMode = OutputMode::prompt;
    bool autoPaste = true;
    bool autoCopy = false;
    bool micAuthorized = false;
    bool axTrusted = false;
    std::optional<std::string> lastError;
    Hotkey hotkey = Hotkey::rightOption;
};

SidebarAttention attentionStatus(const AttentionInputs& in);

// Which text of a history entry the workspace shows.
enum class TranscriptSurface { rendered, spoken };
std::string_view title(TranscriptSurface surface);  // "Rendered", "Spoken"
const std::string& surfaceText(const HistoryEntry& entry, TranscriptSurface surface);

// The search as matched: surrounding white space and line breaks trimmed, lower-cased (full Unicode).
std::string normalizedQuery(std::string_view searchText);
// The timeline's entries whose transcript, rendered text, mode name or entry title contains the query, in
// order; all of them for an empty query.
std::vector<HistoryEntry> filteredTimeline(const std::vector<HistoryEntry>& timeline,
                                           std::string_view searchText);

// The history console's own state.
struct PromptHistoryConsole {
    std::optional<std::string> selectedID;
    std::string renderedDraft;  // editable copy of the selected entry's rendered text
    std::string searchText;
    TranscriptSurface surface = TranscriptSurface::rendered;

    // The entry named by selectedID when the filtered timeline has it, else its first; none when empty.
    const HistoryEntry* selectedEntry(const std::vector<HistoryEntry>& filtered) const;
    // After the timeline or the search changed: keeps a selection that is still listed, else selects the
    // first entry (or nothing), and resets the draft to the selected entry's rendered text.
    void synchronizeSelection(const std::vector<HistoryEntry>& filtered);
};

// Texts of the history console.
namespace HistoryConsoleText {
inline constexpr std::string_view kSearchPlaceholder = "Search history";
inline constexpr std::string_view kEmptyTitle = "Your next dictation will appear here";
inline constexpr std::string_view kEmptyDetail =
    "Recordings become searchable project sessions automatically.";
inline constexpr std::string_view kNoMatchTitle = "No matching recordings";
inline constexpr std::string_view kClearSearch = "Clear search";
inline constexpr std::string_view kCopyTranscript = "Copy transcript";
inline constexpr std::string_view kApply = "Apply";
inline constexpr std::string_view kTransforming = "Transforming speech…";
// "Stored on this computer" with history saved, else "This session only".
std::string_view storageNote(bool saveHistory);
}  // namespace HistoryConsoleText

// "Today · 3 recordings", "Yesterday · 1 recording", "Dec 9 · 2 recordings": the date of the project's newest
// entry against `now` (both seconds since 2001-01-01 UTC) in the local time zone, the month abbreviated in
// `localeID`'s language.
std::string projectLine(const HistoryProject& project, double now, const std::string& localeID);
// "12 words · 4 sec", or "12 words" without a duration ("1 word" for one).
std::string entryLine(const HistoryEntry& entry);
// Pieces of text between white-space characters, empty pieces omitted.
int wordCount(std::string_view text);

// The locale's name in `displayLocaleID`'s language ("English (United States)"); the identifier itself when
// there is none.
std::string languageDisplayName(const std::string& localeID, const std::string& displayLocaleID);
// Identifiers sorted by display name, ascending, collated in `displayLocaleID`.
std::vector<std::string> sortedLanguages(std::vector<std::string> localeIDs,
                                         const std::string& displayLocaleID);

// The bar that asks about one uncertain word.
namespace ConfidenceReviewBar {
inline constexpr std::string_view kKeep = "Keep the recognized wording";
inline constexpr std::string_view kPlaceholder = "Type a correction";
inline constexpr std::string_view kUseCorrection = "Use this correction";
std::string_view eyebrow(const ConfidenceIssue& issue);       // "DETAIL CHECK" / "WORD CHECK"
std::string quotedHeard(const ConfidenceIssue& issue);        // “heard”
std::string accessibilityText(const ConfidenceIssue& issue);  // "Recognition confidence 64 percent"
// The typed correction, trimmed; none when nothing is left (the bar then does nothing).
std::optional<std::string> correction(std::string_view typed);
}  // namespace ConfidenceReviewBar

// The settings page's rows, texts as shown on this desktop.
struct SettingsRow {
    enum class Control {
        hotkeyChoice,
        languageChoice,
        saveHistorySwitch,
        startAtLoginSwitch,
        autoPasteSwitch,
        autoCopySwitch,
        microphonePermission,
        accessibilityPermission
    };
    std::string section;  // "DICTATION", "DELIVERY", "PERMISSIONS"
    std::string title;
    std::string detail;
    Control control;
    bool operator==(const SettingsRow&) const = default;
};
std::vector<SettingsRow> settingsRows(bool axTrusted);
// "fn" / "Right Alt"
std::string_view hotkeyChoiceTitle(Hotkey key);
inline constexpr std::string_view kPermissionAllowed = "Allowed";
inline constexpr std::string_view kOpenSettings = "Open Settings";
inline constexpr std::string_view kSettingsFooter =
    "Audio, transcription, and prompt improvement stay on this computer.";

// What the settings page last learned about the transcription server.
struct SpeechServerStatus {
    enum class Phase { off, unknown, checking, answers, unreachable };
    Phase phase = Phase::off;  // off: no address, PocketSphinx transcribes
    std::string message;       // why it does not answer, or why it was not asked (a server elsewhere)
    bool operator==(const SpeechServerStatus&) const = default;
};

// The transcription server's status row.
struct SpeechServerLine {
    enum class Tint { secondary, mint, amber };
    std::string text;
    Tint tint = Tint::secondary;
    bool canCheck = false;  // whether "Check again" has something to ask
    bool operator==(const SpeechServerLine&) const = default;
};
SpeechServerLine speechServerLine(const SpeechServerStatus& status);

// Texts of the settings page's transcription section.
namespace SpeechServerText {
inline constexpr std::string_view kSection = "TRANSCRIPTION";
inline constexpr std::string_view kServerTitle = "Transcription server";
inline constexpr std::string_view kServerDetail =
    "A whisper-class server on this computer; empty uses PocketSphinx only";
inline constexpr std::string_view kAddressPlaceholder = "http://127.0.0.1:8080/v1";
inline constexpr std::string_view kModelTitle = "Model";
inline constexpr std::string_view kModelDetail = "The server's name for it; empty uses the server's default";
inline constexpr std::string_view kModelPlaceholder = "Server's default";
inline constexpr std::string_view kStatusTitle = "Server";
}  // namespace SpeechServerText

}  // namespace duzuruz
