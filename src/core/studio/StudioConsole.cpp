/*
 * Turns application state into the text the studio console shows, such as the sidebar's attention
 * card, history search and selection, project and entry lines, language names and the speech
 * server line. Dates arrive on the 2001 reference scale and are moved by
 * ReferenceDate::kUnixOffset into the Unix milliseconds ICU takes. Calendar days and month-day
 * labels are computed in the default time zone. Text goes through the text helpers' ICU
 * UnicodeString form for trimming, lower-casing and splitting, and back to UTF-8.
 * PromptHistoryConsole keeps a selected ID and a rendered draft, which synchronizeSelection
 * realigns with whatever filtered list it is given.
 */
#include "core/studio/StudioConsole.hpp"

#include "core/storage/ReferenceDate.hpp"
#include "core/text/Unicode.hpp"
#include "core/visuals/QuickPanelModel.hpp"

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace duzuruz {

namespace {

// Identifiers arrive as BCP-47 tags ("en-US") but older settings may hold ICU's own form ("en_US").
icu::Locale localeFor(const std::string& identifier) {
    // Any locale forLanguageTag builds without an error and without being bogus is taken as it is;
    // otherwise the identifier is read as an ICU locale name.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_SUCCESS(status) && !locale.isBogus()) {
        return locale;
    }
    return icu::Locale::createFromName(identifier.c_str());
}

std::string lowered(std::string_view text) {
    return text::toUtf8(text::lowercased(text::fromUtf8(text)));
}

std::string trimmed(std::string_view text) {
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(text)));
}

// The local calendar day, so a day that is 23 or 25 hours long still counts as one.
std::optional<int32_t> localDayNumber(icu::Calendar& calendar, double referenceSeconds) {
    UErrorCode status = U_ZERO_ERROR;
    // Reference seconds plus the offset are Unix seconds, and times 1000 they are ICU's
    // milliseconds: reference 0 becomes 978307200000.
    calendar.setTime((referenceSeconds + ReferenceDate::kUnixOffset) * 1000.0, status);
    // An error from setTime or from get is carried in the same status, so the one check below
    // covers both calls.
    const int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return day;
}

std::string monthAndDay(double referenceSeconds, const std::string& localeID) {
    // Making a pattern generator costs milliseconds and a list redraws every line: one format per thread,
    // made again only for another language or time zone.
    struct Cache {
        std::string localeID;
        icu::UnicodeString zoneID;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    thread_local Cache cache;
    icu::UnicodeString zoneID;
    // The default zone is read on every call, so a change of system zone rebuilds the format on
    // the next call.
    std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())->getID(zoneID);
    if (!cache.format || cache.localeID != localeID || cache.zoneID != zoneID) {
        // Dropping the old format first means a failed rebuild leaves no format behind. The next
        // call then tries again rather than formatting in a stale language or zone.
        cache.format.reset();
        const icu::Locale locale = localeFor(localeID);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status) || !generator) {
            // On failure the label is empty, and projectLine shows only the count after the
            // separator.
            return {};
        }
        // The skeleton asks for an abbreviated month and a day; the generator chooses their order
        // and punctuation for the locale.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMMd"), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status)) {
            return {};
        }
        cache = {localeID, zoneID, std::move(format)};
    }
    icu::UnicodeString formatted;
    cache.format->format((referenceSeconds + ReferenceDate::kUnixOffset) * 1000.0, formatted);
    return text::toUtf8(formatted);
}

}  // namespace

std::string_view rawValue(ConsolePage page) {
    switch (page) {
        case ConsolePage::studio:
            return "studio";
        case ConsolePage::prompts:
            return "prompts";
        case ConsolePage::settings:
            return "settings";
    }
    // Reached only for a value outside the enumerators, which an enum class can still hold.
    return "studio";
}

SidebarAttention attentionStatus(const AttentionInputs& in) {
    using Tint = SidebarAttention::Tint;
    // Recording, processing and ready each decide the card outright. Only idle goes on to the
    // checks below, in priority order: microphone, last error, hotkey access, then the monitoring
    // card.
    switch (in.uiState) {
        case UIState::recording:
            return {"TRANSCRIBING",
                    "Listening",
                    in.isHandsFree ? "Tap your dictation key when finished." : "Release the key to finish.",
                    "waveform.badge.mic",
                    Tint::accent,
                    false};
        case UIState::processing:
            return {"ON-DEVICE", "Refining",   in.transformStatus.value_or("Preparing your result…"),
                    "cpu",       Tint::violet, false};
        case UIState::ready:
            // A count of 1 reads "Check one detail", and a count of 3 reads "Check 3 details".
            if (in.confidenceIssueCount > 0) {
                return {
                    "REVIEW SUGGESTED",
                    in.confidenceIssueCount == 1
                        ? std::string("Check one detail")
                        : "Check " + std::to_string(in.confidenceIssueCount) + " details",
                    in.autoPaste ? "Kivo paused before inserting." : "Confirm the uncertain wording below.",
                    "checkmark.shield.fill",
                    Tint::amber,
                    false};
            }
            return {"RESULT READY",
                    std::string(title(in.outputMode)) + " ready",
                    in.autoCopy ? "Copied. Press Ctrl+V or edit it below." : "Edit or copy it below.",
                    "checkmark.circle.fill",
                    Tint::mint,
                    false};
        case UIState::idle:
            break;
    }
    if (!in.micAuthorized) {
        return {"ACTION NEEDED",  "Microphone", "Allow access to hear input.",
                "mic.slash.fill", Tint::danger, true};
    }
    // An empty error string counts as no error.
    if (in.lastError && !in.lastError->empty()) {
        return {"NEEDS ATTENTION", "Try again", *in.lastError, "exclamationmark.triangle.fill",
                Tint::danger,      false};
    }
    if (!in.axTrusted) {
        return {"LIMITED MODE",
                "Hotkey access",
                "Enable it to dictate from any app.",
                "keyboard.badge.ellipsis",
                Tint::amber,
                true};
    }
    return {"PASSIVE INPUT",
            "Monitoring",
            "Hold " + std::string(QuickPanelModel::keyName(in.hotkey)) + " to transcribe.",
            "waveform",
            Tint::mint,
            false};
}

std::string_view title(TranscriptSurface surface) {
    switch (surface) {
        case TranscriptSurface::rendered:
            return "Rendered";
        case TranscriptSurface::spoken:
            return "Spoken";
    }
    return "Rendered";
}

// Returns a reference into entry, so the result is valid only while entry lives.
const std::string& surfaceText(const HistoryEntry& entry, TranscriptSurface surface) {
    return surface == TranscriptSurface::spoken ? entry.transcript : entry.renderedText;
}

std::string normalizedQuery(std::string_view searchText) {
    // Trimmed before lower-casing, so "  Hello " becomes "hello".
    return text::toUtf8(text::lowercased(text::trimWhiteSpace(text::fromUtf8(searchText))));
}

std::vector<HistoryEntry> filteredTimeline(const std::vector<HistoryEntry>& timeline,
                                           std::string_view searchText) {
    const std::string query = normalizedQuery(searchText);
    if (query.empty()) {
        // An empty or whitespace-only search returns a copy of the whole timeline.
        return timeline;
    }
    // Both sides are well-formed UTF-8 after lower-casing, so a byte match is a character match.
    const auto contains = [&query](std::string_view haystack) {
        // The entry side is lowered but not trimmed, so the query may match anywhere inside it.
        return lowered(haystack).find(query) != std::string::npos;
    };
    std::vector<HistoryEntry> matches;
    for (const HistoryEntry& entry : timeline) {
        // An entry matches on its spoken transcript, its rendered text, its output mode title or
        // its organiser title. The short-circuit adds each entry at most once and keeps timeline
        // order.
        if (contains(entry.transcript) || contains(entry.renderedText) || contains(title(entry.outputMode)) ||
            contains(HistoryOrganizer::entryTitle(entry))) {
            matches.push_back(entry);
        }
    }
    return matches;
}

const HistoryEntry* PromptHistoryConsole::selectedEntry(const std::vector<HistoryEntry>& filtered) const {
    // The returned pointer points into filtered, not into any stored list.
    if (filtered.empty()) {
        return nullptr;
    }
    if (selectedID) {
        const auto found = std::find_if(filtered.begin(), filtered.end(), [this](const HistoryEntry& entry) {
            return entry.id == *selectedID;
        });
        if (found != filtered.end()) {
            return &*found;
        }
    }
    // Nothing selected, or a selection the search filtered out, falls back to the first entry.
    return &filtered.front();
}

void PromptHistoryConsole::synchronizeSelection(const std::vector<HistoryEntry>& filtered) {
    const HistoryEntry* selected = selectedEntry(filtered);
    if (!selected) {
        selectedID.reset();
        renderedDraft.clear();
        return;
    }
    // Storing the chosen ID makes a fallback selection stick. The draft is overwritten with the
    // entry's rendered text on every call, including when the selection did not change.
    selectedID = selected->id;
    renderedDraft = selected->renderedText;
}

namespace HistoryConsoleText {
std::string_view storageNote(bool saveHistory) {
    return saveHistory ? "Stored on this computer" : "This session only";
}
}  // namespace HistoryConsoleText

std::string projectLine(const HistoryProject& project, double now, const std::string& localeID) {
    const double newest = project.newestDate();
    std::string label;
    UErrorCode status = U_ZERO_ERROR;
    // If the calendar cannot be made, neither Today nor Yesterday is tried and the month-day label
    // is used.
    icu::GregorianCalendar calendar(status);  // the default time zone
    if (U_SUCCESS(status)) {
        const auto today = localDayNumber(calendar, now);
        const auto day = localDayNumber(calendar, newest);
        // The same day number gives Today and one less gives Yesterday. A newest date two days
        // back, or one in the future, falls through to the month-day label.
        if (today && day && *day == *today) {
            label = "Today";
        } else if (today && day && *day == *today - 1) {
            label = "Yesterday";
        }
    }
    if (label.empty()) {
        label = monthAndDay(newest, localeID);
    }
    const std::size_t count = project.entries.size();
    // Three entries whose newest is from yesterday read "Yesterday · 3 recordings".
    return label + " · " + std::to_string(count) + (count == 1 ? " recording" : " recordings");
}

std::string entryLine(const HistoryEntry& entry) {
    // One word is "1 word", as one recording is "1 recording".
    const int words = wordCount(entry.transcript);
    std::string line = std::to_string(words) + (words == 1 ? " word" : " words");
    // A missing or non-finite duration drops the seconds part. Negatives clamp to 0, and the rest
    // round half away from zero, so 2.5 gives "3 sec".
    if (entry.duration && std::isfinite(*entry.duration)) {
        const long long seconds = std::max(0LL, std::llround(*entry.duration));
        line += " · " + std::to_string(seconds) + " sec";
    }
    return line;
}

int wordCount(std::string_view text) {
    // The count of pieces splitAtWhiteSpace returns, so runs of whitespace do not add words.
    return static_cast<int>(text::splitAtWhiteSpace(text::fromUtf8(text)).size());
}

std::string languageDisplayName(const std::string& localeID, const std::string& displayLocaleID) {
    const icu::Locale locale = localeFor(localeID);
    // An identifier with no language part, such as empty text, is shown exactly as given.
    if (locale.isBogus() || std::string_view(locale.getLanguage()).empty()) {
        return localeID;
    }
    const icu::Locale display = localeFor(displayLocaleID);
    // ICU hands back the code itself for a language it has no name for; then the whole name is made up.
    icu::UnicodeString language;
    locale.getDisplayLanguage(display, language);
    if (language.isEmpty() || language == icu::UnicodeString::fromUTF8(locale.getLanguage())) {
        return localeID;
    }
    icu::UnicodeString name;
    // The display name adds region or script to the language, so "en-US" shown in English reads
    // "English (United States)".
    locale.getDisplayName(display, name);
    return name.isEmpty() ? localeID : text::toUtf8(name);
}

std::vector<std::string> sortedLanguages(std::vector<std::string> localeIDs,
                                         const std::string& displayLocaleID) {
    std::vector<std::pair<icu::UnicodeString, std::string>> named;
    named.reserve(localeIDs.size());
    for (std::string& id : localeIDs) {
        // Each identifier is moved into its pair, leaving localeIDs with moved-from strings; only
        // sorted carries the result.
        named.emplace_back(text::fromUtf8(languageDisplayName(id, displayLocaleID)), std::move(id));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(localeFor(displayLocaleID), status));
    if (U_FAILURE(status)) {
        // Without a collator, names compare by UTF-16 code units.
        collator.reset();
    }
    // Equal names keep a fixed order by identifier, so the list never shuffles between calls.
    std::sort(named.begin(), named.end(), [&collator](const auto& a, const auto& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        const int order = collator ? static_cast<int>(collator->compare(a.first, b.first, compareStatus))
                                   : static_cast<int>(a.first.compare(b.first));
        // A failed collator comparison counts as a tie and falls through to the identifier order.
        if (order != 0 && U_SUCCESS(compareStatus)) {
            return order < 0;
        }
        return a.second < b.second;
    });
    std::vector<std::string> sorted;
    sorted.reserve(named.size());
    for (auto& [name, id] : named) {
        sorted.push_back(std::move(id));
    }
    return sorted;
}

namespace ConfidenceReviewBar {

std::string_view eyebrow(const ConfidenceIssue& issue) {
    return issue.isCritical ? "DETAIL CHECK" : "WORD CHECK";
}

std::string quotedHeard(const ConfidenceIssue& issue) {
    return "\u201C" + issue.heard + "\u201D";
}

std::string accessibilityText(const ConfidenceIssue& issue) {
    // Confidence is a fraction, so 0.874 gives "87 percent", and NaN or infinity reads as 0.
    const double percent = std::isfinite(issue.confidence) ? issue.confidence * 100.0 : 0.0;
    return "Recognition confidence " + std::to_string(std::llround(percent)) + " percent";
}

std::optional<std::string> correction(std::string_view typed) {
    // Whitespace-only input gives no correction, so it cannot replace a word with nothing.
    std::string result = trimmed(typed);
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace ConfidenceReviewBar

std::vector<SettingsRow> settingsRows(bool axTrusted) {
    using Control = SettingsRow::Control;
    // Rows come in section order. Only the subtitle of "Insert automatically" depends on
    // axTrusted.
    return {
        {"DICTATION", "Hold key", "Push-to-talk from any app", Control::hotkeyChoice},
        {"DICTATION", "Language", "Local speech model (PocketSphinx)", Control::languageChoice},
        {"DICTATION", "Local history", "Off by default; keeps completed speech on this computer",
         Control::saveHistorySwitch},
        {"DICTATION", "Start at login", "Open Vadavuv Kivo when you log in", Control::startAtLoginSwitch},
        {"DELIVERY", "Insert automatically",
         axTrusted ? "Place refined speech in the original text field"
                   : "Enable Accessibility to insert into another app",
         Control::autoPasteSwitch},
        {"DELIVERY", "Auto-copy", "Put each processed result on the Clipboard", Control::autoCopySwitch},
        {"PERMISSIONS", "Microphone", "Required for voice capture", Control::microphonePermission},
        {"PERMISSIONS", "Accessibility", "Required for the global hotkey and automatic paste",
         Control::accessibilityPermission},
    };
}

std::string_view hotkeyChoiceTitle(Hotkey key) {
    return QuickPanelModel::keyName(key);
}

SpeechServerLine speechServerLine(const SpeechServerStatus& status) {
    using Phase = SpeechServerStatus::Phase;
    using Tint = SpeechServerLine::Tint;
    switch (status.phase) {
        case Phase::off:
            return {"Off \u2014 PocketSphinx transcribes", Tint::secondary, false};
        case Phase::unknown:
            return {"Not checked yet", Tint::secondary, true};
        case Phase::checking:
            return {"Checking\u2026", Tint::secondary, false};
        case Phase::answers:
            return {"Answers \u2014 dictations are transcribed by it", Tint::mint, true};
        case Phase::unreachable: {
            // The server's problem in its own sentence ("Cannot reach…", "Remote transcription is off…").
            std::string why = trimmed(status.message);
            if (why.empty()) {
                why = "Does not answer";
            }
            // back() is safe here because why was just made non-empty.
            if (why.back() != '.') {
                why += '.';
            }
            return {why + " PocketSphinx transcribes instead.", Tint::amber, true};
        }
    }
    // Reached only for a phase outside the enumerators, and gives an empty line.
    return {};
}

}  // namespace duzuruz
