/*
 * Tests the text and selection logic behind the studio console. It covers the attention card
 * picked from the app's state, search over the history timeline, which entry stays selected, word
 * and date lines, language names and order, the word-review bar, the settings rows and the
 * transcription server line. Most tests are tables built with small helpers that compare every
 * field of the result. Date tests switch ICU's default time zone to New York in SetUp and restore
 * the previous zone in TearDown, so local-day labels can be checked across daylight saving
 * changes. Display names and collation come from ICU's locale data.
 */
#include "core/studio/StudioConsole.hpp"

#include "core/storage/ReferenceDate.hpp"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>
#include <vector>

namespace duzuruz {
namespace {

using Tint = SidebarAttention::Tint;

// Builds an entry with a zero time; only the id, texts, mode and duration matter to these tests.
HistoryEntry entry(std::string id, std::string transcript, std::string rendered,
                   OutputMode mode = OutputMode::clean, std::optional<double> duration = std::nullopt) {
    return {std::move(id), std::move(transcript), std::move(rendered), 0, duration, mode};
}

// Lists the ids in order, so filter results compare as plain vectors.
std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries) {
        result.push_back(e.id);
    }
    return result;
}

// ---- Attention card

AttentionInputs calmIdle() {
    // Grants microphone and accessibility, so with no error and the default idle state the card is
    // the calm monitoring one.
    AttentionInputs in;
    in.micAuthorized = true;
    in.axTrusted = true;
    return in;
}

TEST(StudioAttention, EachStateHasItsCard) {
    struct Case {
        const char* name;
        AttentionInputs in;
        SidebarAttention expected;
    };
    // Starts from calmIdle and applies one change, so each case differs from the calm state only
    // where it says.
    auto with = [](auto change) {
        AttentionInputs in = calmIdle();
        change(in);
        return in;
    };
    // The defaults are prompt mode, rightOption hotkey, autoPaste on and autoCopy off. Idle
    // problems rank microphone first, then a non-empty error, then accessibility: with all three
    // wrong the microphone card wins, and an empty error counts as none.
    const Case cases[] = {
        {"recording, held",
         with([](AttentionInputs& in) { in.uiState = UIState::recording; }),
         {"TRANSCRIBING", "Listening", "Release the key to finish.", "waveform.badge.mic", Tint::accent,
          false}},
        {"recording, hands-free",
         with([](AttentionInputs& in) {
             in.uiState = UIState::recording;
             in.isHandsFree = true;
         }),
         {"TRANSCRIBING", "Listening", "Tap your dictation key when finished.", "waveform.badge.mic",
          Tint::accent, false}},
        {"processing with a status",
         with([](AttentionInputs& in) {
             in.uiState = UIState::processing;
             in.transformStatus = "Cleaning up wording";
         }),
         {"ON-DEVICE", "Refining", "Cleaning up wording", "cpu", Tint::violet, false}},
        {"processing without a status",
         with([](AttentionInputs& in) { in.uiState = UIState::processing; }),
         {"ON-DEVICE", "Refining", "Preparing your result…", "cpu", Tint::violet, false}},
        {"ready with one issue, pasting",
         with([](AttentionInputs& in) {
             in.uiState = UIState::ready;
             in.confidenceIssueCount = 1;
         }),
         {"REVIEW SUGGESTED", "Check one detail", "Kivo paused before inserting.", "checkmark.shield.fill",
          Tint::amber, false}},
        {"ready with two issues, not pasting",
         with([](AttentionInputs& in) {
             // The title names one detail in words and higher counts as digits. With autoPaste
             // off, the detail asks for confirmation instead of saying insertion paused.
             in.uiState = UIState::ready;
             in.confidenceIssueCount = 2;
             in.autoPaste = false;
         }),
         {"REVIEW SUGGESTED", "Check 2 details", "Confirm the uncertain wording below.",
          "checkmark.shield.fill", Tint::amber, false}},
        {"ready, copied",
         with([](AttentionInputs& in) {
             // Only this case says Copied, and the title names the output mode, here Exact instead
             // of the default Prompt.
             in.uiState = UIState::ready;
             in.outputMode = OutputMode::exact;
             in.autoCopy = true;
         }),
         {"RESULT READY", "Exact ready", "Copied. Press Ctrl+V or edit it below.", "checkmark.circle.fill",
          Tint::mint, false}},
        {"ready, not copied",
         with([](AttentionInputs& in) { in.uiState = UIState::ready; }),
         {"RESULT READY", "Prompt ready", "Edit or copy it below.", "checkmark.circle.fill", Tint::mint,
          false}},
        {"idle, microphone, error and accessibility all wrong",
         with([](AttentionInputs& in) {
             in.micAuthorized = false;
             in.axTrusted = false;
             in.lastError = "Capture failed";
         }),
         {"ACTION NEEDED", "Microphone", "Allow access to hear input.", "mic.slash.fill", Tint::danger,
          true}},
        {"idle, error and accessibility",
         with([](AttentionInputs& in) {
             in.axTrusted = false;
             in.lastError = "Capture failed";
         }),
         {"NEEDS ATTENTION", "Try again", "Capture failed", "exclamationmark.triangle.fill", Tint::danger,
          false}},
        {"idle, empty error is no error",
         with([](AttentionInputs& in) {
             in.axTrusted = false;
             in.lastError = "";
         }),
         {"LIMITED MODE", "Hotkey access", "Enable it to dictate from any app.", "keyboard.badge.ellipsis",
          Tint::amber, true}},
        {"idle, Right Alt",
         calmIdle(),
         {"PASSIVE INPUT", "Monitoring", "Hold Right Alt to transcribe.", "waveform", Tint::mint, false}},
        {"idle, fn",
         with([](AttentionInputs& in) { in.hotkey = Hotkey::fn; }),
         {"PASSIVE INPUT", "Monitoring", "Hold fn to transcribe.", "waveform", Tint::mint, false}},
    };
    for (const Case& c : cases) {
        const SidebarAttention card = attentionStatus(c.in);
        EXPECT_EQ(card.eyebrow, c.expected.eyebrow) << c.name;
        EXPECT_EQ(card.title, c.expected.title) << c.name;
        EXPECT_EQ(card.detail, c.expected.detail) << c.name;
        EXPECT_EQ(card.icon, c.expected.icon) << c.name;
        EXPECT_EQ(card.tint, c.expected.tint) << c.name;
        EXPECT_EQ(card.opensSettings, c.expected.opensSettings) << c.name;
    }
}

TEST(StudioAttention, BusyStatesWinOverIdleProblems) {
    // A missing permission or an old error must not hide what is happening now.
    AttentionInputs in;
    // Neither permission is granted and an error is set, yet recording and ready still pick their
    // own cards.
    in.lastError = "Capture failed";
    in.uiState = UIState::recording;
    EXPECT_EQ(attentionStatus(in).title, "Listening");
    in.uiState = UIState::ready;
    in.confidenceIssueCount = 3;
    EXPECT_EQ(attentionStatus(in).title, "Check 3 details");
}

// ---- Search and selection

TEST(StudioConsoleSearch, QueryIsTrimmedAndLowerCased) {
    // Trimming covers Unicode white space such as the no-break space and the line separator.
    // Lower-casing handles non-ASCII letters such as É, and ß stays as it is.
    EXPECT_EQ(normalizedQuery("  PROMPT \n\t"), "prompt");
    EXPECT_EQ(normalizedQuery("\u00A0ÉCOLE Straße\u2028"), "école straße");
    EXPECT_EQ(normalizedQuery(" \n "), "");
}

TEST(StudioConsoleSearch, MatchesTextsModeNameAndTitleInOrder) {
    const std::vector<HistoryEntry> timeline = {
        entry("A", "ship the release", "Ship the release.", OutputMode::prompt),
        entry("B", "Groceries for ÉTÉ", "Buy groceries.", OutputMode::clean),
        entry("C", "draft an email", "Email the team.", OutputMode::prompt),
        entry("D", "nothing rendered", "", OutputMode::exact),
    };
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // An entry matches when the query is found in its transcript, rendered text, mode title or
    // display title. The result keeps the timeline's order, and an empty or blank query keeps
    // every entry.
    const Case cases[] = {
        {"", {"A", "B", "C", "D"}},
        {" \n", {"A", "B", "C", "D"}},
        {"  PROMPT  ", {"A", "C"}},  // the mode's name, though no text says it
        {"été", {"B"}},              // transcript, full Unicode lower-casing
        {"EMAIL THE", {"C"}},        // rendered text
        {"exact", {"D"}},
        {"untitled", {"D"}},  // only its title says so
        {"nowhere", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(filteredTimeline(timeline, c.query)), c.expected) << c.query;
    }
}

TEST(StudioConsoleSelection, SelectedEntryFallsBackToTheFirst) {
    const std::vector<HistoryEntry> listed = {entry("A", "a", "first"), entry("B", "b", "second")};
    // With no selectedID, or one not in the list, the first entry is returned, and an empty list
    // gives nullptr. The pointers compared point into listed itself.
    PromptHistoryConsole console;
    EXPECT_EQ(console.selectedEntry(listed), &listed[0]);
    console.selectedID = "B";
    EXPECT_EQ(console.selectedEntry(listed), &listed[1]);
    console.selectedID = "gone";
    EXPECT_EQ(console.selectedEntry(listed), &listed[0]);
    EXPECT_EQ(console.selectedEntry({}), nullptr);
}

TEST(StudioConsoleSelection, SynchronizationKeepsMovesOrClears) {
    const std::vector<HistoryEntry> timeline = {
        entry("A", "alpha", "Alpha text."),
        entry("B", "beta", "Beta text."),
    };
    PromptHistoryConsole console;
    // Each sync keeps the selected id if it is still listed, or else takes the first entry. It
    // always resets renderedDraft to that entry's rendered text, discarding any unsaved edit.
    console.synchronizeSelection(timeline);
    EXPECT_EQ(console.selectedID, "A");
    EXPECT_EQ(console.renderedDraft, "Alpha text.");

    // Still listed: kept, and an unsaved edit gives way to the entry's text.
    console.selectedID = "B";
    console.renderedDraft = "half-edited";
    // "e" matches both entries, so B is still listed and stays selected.
    console.synchronizeSelection(filteredTimeline(timeline, "e"));
    EXPECT_EQ(console.selectedID, "B");
    EXPECT_EQ(console.renderedDraft, "Beta text.");

    // Filtered out: the first listed entry takes over.
    console.synchronizeSelection(filteredTimeline(timeline, "alpha"));
    EXPECT_EQ(console.selectedID, "A");
    EXPECT_EQ(console.renderedDraft, "Alpha text.");

    // The history cleared.
    console.synchronizeSelection({});
    // An empty list clears both the id and the draft.
    EXPECT_EQ(console.selectedID, std::nullopt);
    EXPECT_EQ(console.renderedDraft, "");
}

TEST(StudioConsoleSelection, SurfacesShowTheirText) {
    const HistoryEntry e = entry("A", "um ship it", "Ship it.");
    EXPECT_EQ(surfaceText(e, TranscriptSurface::rendered), "Ship it.");
    EXPECT_EQ(surfaceText(e, TranscriptSurface::spoken), "um ship it");
    EXPECT_EQ(title(TranscriptSurface::rendered), "Rendered");
    EXPECT_EQ(title(TranscriptSurface::spoken), "Spoken");
    EXPECT_EQ(HistoryConsoleText::storageNote(true), "Stored on this computer");
    EXPECT_EQ(HistoryConsoleText::storageNote(false), "This session only");
}

// ---- Metadata lines

TEST(StudioConsoleLines, EntryLine) {
    struct Case {
        std::string transcript;
        std::optional<double> duration;
        std::string expected;
    };
    // Words are split on any Unicode white space, with the singular for one. The duration is
    // rounded to whole seconds and left out when absent: 4.4 gives 4, 3.5 gives 4 and 0.2 gives 0.
    const Case cases[] = {
        {"one two three", std::nullopt, "3 words"},
        {"  one\ttwo\n\nthree\u2003four  ", 4.4, "4 words · 4 sec"},  // any Unicode white space
        {"word", 3.5, "1 word · 4 sec"},
        {"", 0.2, "0 words · 0 sec"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryLine(entry("A", c.transcript, "", OutputMode::clean, c.duration)), c.expected)
            << c.transcript;
    }
    // No-break and ideographic spaces also separate words, so this counts two.
    EXPECT_EQ(wordCount("\u00A0a\u3000b "), 2);
}

// Dates in a zone with daylight saving time, so a calendar day is not always 86400 seconds.
class StudioProjectLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps the current default zone; adoptDefault then takes ownership of the New York zone.
        saved_.reset(icu::TimeZone::createDefault());
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
    }
    // Hands the saved zone back to ICU, which owns it from then on, so later tests see the
    // original default.
    void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }

    // Local wall-clock time in New York, on the data files' scale.
    static double local(int year, int month, int day, int hour, int minute) {
        UErrorCode status = U_ZERO_ERROR;
        icu::GregorianCalendar calendar(status);
        // ICU months start at 0, hence month - 1. The time is read in the default zone that SetUp
        // set.
        calendar.set(year, month - 1, day, hour, minute, 0);
        const UDate millis = calendar.getTime(status);
        EXPECT_TRUE(U_SUCCESS(status));
        // Converts ICU's milliseconds since 1970 to seconds and then to the reference-date scale
        // that entries store.
        return ReferenceDate::fromUnix(millis / 1000.0);
    }

    // Entries go back a minute apart from newest, with ids E0, E1 and so on, and the project takes
    // the first id. count must be at least one because front() is read.
    static HistoryProject project(double newest, int count) {
        HistoryProject p;
        for (int i = 0; i < count; ++i) {
            p.entries.push_back({std::string(1, 'E').append(std::to_string(i)), "text", "Text.",
                                 newest - 60.0 * i, std::nullopt, OutputMode::prompt});
        }
        p.id = p.entries.front().id;
        return p;
    }

  private:
    std::unique_ptr<icu::TimeZone> saved_;
};

TEST_F(StudioProjectLine, LabelsByLocalCalendarDay) {
    struct Case {
        const char* name;
        double newest;
        double now;
        int count;
        std::string expected;
    };
    // Labels follow local calendar days. 23:50 on March 4 and 00:10 on March 5 are 20 minutes
    // apart, yet the label is Yesterday, and 00:30 to 00:30 across the spring change is only 23
    // hours yet still the previous day. Anything older shows month and day, without the year even
    // for last year.
    const Case cases[] = {
        {"earlier today", local(2024, 6, 14, 0, 5), local(2024, 6, 14, 23, 55), 3, "Today · 3 recordings"},
        // Same day in UTC, but the evening before here.
        {"late last night", local(2024, 3, 4, 23, 50), local(2024, 3, 5, 0, 10), 1,
         "Yesterday · 1 recording"},
        // The clocks went forward: the day before is only 23 hours long.
        {"across spring forward", local(2024, 3, 10, 0, 30), local(2024, 3, 11, 0, 30), 2,
         "Yesterday · 2 recordings"},
        {"across fall back", local(2024, 11, 3, 0, 10), local(2024, 11, 4, 23, 50), 1,
         "Yesterday · 1 recording"},
        {"two days ago", local(2024, 11, 2, 23, 45), local(2024, 11, 4, 0, 30), 2, "Nov 2 · 2 recordings"},
        {"last year", local(2023, 12, 9, 12, 0), local(2024, 6, 14, 12, 0), 1, "Dec 9 · 1 recording"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(projectLine(project(c.newest, c.count), c.now, "en-US"), c.expected) << c.name;
    }
}

TEST_F(StudioProjectLine, OlderDatesFollowTheLocale) {
    // The older date uses the locale's own day-month form, while the recording count stays English
    // in every locale.
    const double now = local(2024, 6, 14, 12, 0);
    const double older = local(2024, 3, 3, 12, 0);
    EXPECT_EQ(projectLine(project(older, 2), now, "de-DE"), "3. März · 2 recordings");
    EXPECT_EQ(projectLine(project(older, 2), now, "fr_FR"), "3 mars · 2 recordings");
}

// ---- Languages

TEST(StudioLanguages, DisplayNamesInTheDisplayLocale) {
    // Names come in the display locale, and an underscore separator as in fr_CA is accepted.
    EXPECT_EQ(languageDisplayName("en-US", "en-US"), "English (United States)");
    EXPECT_EQ(languageDisplayName("en-US", "de-DE"), "Englisch (Vereinigte Staaten)");
    EXPECT_EQ(languageDisplayName("fr_CA", "en"), "French (Canada)");
    // No name known: the identifier as given, not ICU's echo of its parts.
    EXPECT_EQ(languageDisplayName("xx-XX", "en-US"), "xx-XX");
    EXPECT_EQ(languageDisplayName("", "en-US"), "");
}

TEST(StudioLanguages, SortedByCollatedDisplayName) {
    // The order follows the display names in the display locale, collated rather than by code
    // point. An unknown identifier like xx is named by its own text and sorts by it.
    const std::vector<std::string> installed = {"ja-JP", "en-US", "xx", "de-DE", "en-GB", "fr-FR"};
    EXPECT_EQ(sortedLanguages(installed, "en-US"),
              (std::vector<std::string>{"en-GB", "en-US", "fr-FR", "de-DE", "ja-JP", "xx"}));
    // "États-Unis" collates before "Royaume-Uni" although É's code point is larger.
    EXPECT_EQ(sortedLanguages(installed, "fr-FR"),
              (std::vector<std::string>{"de-DE", "en-US", "en-GB", "fr-FR", "ja-JP", "xx"}));
    EXPECT_TRUE(sortedLanguages({}, "en-US").empty());
}

// ---- Word review bar

TEST(StudioReviewBar, Texts) {
    // 0.645 shows as 65 percent and 0.064 as 6, so the percentage is rounded to the nearest whole
    // number. isCritical switches the eyebrow.
    ConfidenceIssue issue{"0-tuesday", "Tuesday", {"Thursday"}, 0.645, false};
    EXPECT_EQ(ConfidenceReviewBar::eyebrow(issue), "WORD CHECK");
    EXPECT_EQ(ConfidenceReviewBar::quotedHeard(issue), "\u201CTuesday\u201D");
    EXPECT_EQ(ConfidenceReviewBar::accessibilityText(issue), "Recognition confidence 65 percent");
    issue.isCritical = true;
    issue.confidence = 0.064;
    EXPECT_EQ(ConfidenceReviewBar::eyebrow(issue), "DETAIL CHECK");
    EXPECT_EQ(ConfidenceReviewBar::accessibilityText(issue), "Recognition confidence 6 percent");
}

TEST(StudioReviewBar, CorrectionIsTrimmedAndNeverEmpty) {
    // Trims Unicode white space such as ideographic and no-break spaces; text that is blank after
    // trimming gives nullopt.
    EXPECT_EQ(ConfidenceReviewBar::correction("  Thursday \n"), "Thursday");
    EXPECT_EQ(ConfidenceReviewBar::correction("\u3000New York\u00A0"), "New York");
    EXPECT_EQ(ConfidenceReviewBar::correction(" \n\t"), std::nullopt);
    EXPECT_EQ(ConfidenceReviewBar::correction(""), std::nullopt);
}

// ---- Settings page

TEST(StudioSettings, RowsInSectionOrder) {
    using Control = SettingsRow::Control;
    // true means accessibility is granted. With false, the fifth row, Insert automatically, gets a
    // detail asking for access instead.
    const auto rows = settingsRows(true);
    const std::vector<SettingsRow> expected = {
        {"DICTATION", "Hold key", "Push-to-talk from any app", Control::hotkeyChoice},
        {"DICTATION", "Language", "Local speech model (PocketSphinx)", Control::languageChoice},
        {"DICTATION", "Local history", "Off by default; keeps completed speech on this computer",
         Control::saveHistorySwitch},
        {"DICTATION", "Start at login", "Open Vadavuv Kivo when you log in", Control::startAtLoginSwitch},
        {"DELIVERY", "Insert automatically", "Place refined speech in the original text field",
         Control::autoPasteSwitch},
        {"DELIVERY", "Auto-copy", "Put each processed result on the Clipboard", Control::autoCopySwitch},
        {"PERMISSIONS", "Microphone", "Required for voice capture", Control::microphonePermission},
        {"PERMISSIONS", "Accessibility", "Required for the global hotkey and automatic paste",
         Control::accessibilityPermission},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(settingsRows(false)[4].detail, "Enable Accessibility to insert into another app");
    EXPECT_EQ(hotkeyChoiceTitle(Hotkey::fn), "fn");
    EXPECT_EQ(hotkeyChoiceTitle(Hotkey::rightOption), "Right Alt");
    EXPECT_EQ(rawValue(ConsolePage::prompts), "prompts");
}

TEST(StudioSettings, TranscriptionServerStatusLine) {
    using Phase = SpeechServerStatus::Phase;
    using LineTint = SpeechServerLine::Tint;
    // Built once, so the status message and the expected line, which appends to it, stay in step.
    const std::string refusal =
        "Remote transcription is off: the transcription server http://10.0.0.2/v1 is not on this computer, "
        "and your recordings stay here. Set \"speechAllowRemote\" to true in settings.json to use it.";
    struct Case {
        SpeechServerStatus status;
        SpeechServerLine line;
    };
    // Each phase maps to text, tint and a flag. An unreachable server keeps its message and
    // appends a sentence about the local fallback, while a message that is only white space is
    // replaced by a generic one.
    const Case cases[] = {
        {{Phase::off, ""}, {"Off \u2014 PocketSphinx transcribes", LineTint::secondary, false}},
        {{Phase::unknown, ""}, {"Not checked yet", LineTint::secondary, true}},
        {{Phase::checking, ""}, {"Checking\u2026", LineTint::secondary, false}},
        {{Phase::answers, ""}, {"Answers \u2014 dictations are transcribed by it", LineTint::mint, true}},
        {{Phase::unreachable,
          "Cannot reach the transcription server at http://127.0.0.1:9/v1: Connection refused"},
         {"Cannot reach the transcription server at http://127.0.0.1:9/v1: Connection refused. PocketSphinx "
          "transcribes instead.",
          LineTint::amber, true}},
        {{Phase::unreachable,
          "The transcription server did not answer within 1.5 s (http://localhost:8080/v1)"},
         {"The transcription server did not answer within 1.5 s (http://localhost:8080/v1). PocketSphinx "
          "transcribes instead.",
          LineTint::amber, true}},
        {{Phase::unreachable, refusal},
         {refusal + " PocketSphinx transcribes instead.", LineTint::amber, true}},
        {{Phase::unreachable, " \n"},
         {"Does not answer. PocketSphinx transcribes instead.", LineTint::amber, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speechServerLine(c.status), c.line) << c.status.message;
    }
}

}  // namespace
}  // namespace duzuruz
