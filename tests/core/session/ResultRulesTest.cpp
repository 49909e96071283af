/*
 * Covers ResultRules' pure decisions: how a finished result is delivered given auto-paste,
 * auto-copy and the count of details to review, and whole-word matching and replacement that
 * ignore case and diacritics. It also covers which confidence issues survive a rendering, the
 * capped recent list and the merged timeline.
 */
#include "core/session/ResultRules.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

using ResultRules::DeliveryAction;

TEST(ResultRules, DeliveryTable) {
    struct Row {
        bool autoPaste;
        size_t items;
        bool autoCopy;
        OutputMode mode;
        DeliveryAction action;
        const char* status;
    };
    // With auto-paste on and nothing to review, the result is inserted with no status. Any detail
    // to review blocks insertion, and then auto-copy decides between copy and nothing. Without
    // auto-paste, auto-copy alone decides, and the status names the count of details or, with
    // none, the paste shortcut or the mode.
    const Row rows[] = {
        {true, 0, false, OutputMode::prompt, DeliveryAction::insert, ""},
        {true, 0, true, OutputMode::prompt, DeliveryAction::insert, ""},
        {true, 1, true, OutputMode::prompt, DeliveryAction::copy, "Copied \u00b7 review one detail in Kivo"},
        {true, 2, false, OutputMode::prompt, DeliveryAction::none, "Review 2 details in Kivo"},
        {false, 0, true, OutputMode::exact, DeliveryAction::copy, "Copied \u00b7 Ctrl+V to paste"},
        {false, 0, false, OutputMode::clean, DeliveryAction::none, "Clean ready \u00b7 Open Kivo to edit"},
        {false, 3, true, OutputMode::clean, DeliveryAction::copy, "Copied \u00b7 review 3 details in Kivo"},
        {false, 1, false, OutputMode::exact, DeliveryAction::none, "Review one detail in Kivo"},
    };
    for (const auto& r : rows) {
        // Row fields are ordered autoPaste, items, autoCopy, but decideDelivery takes autoPaste,
        // autoCopy, items.
        const auto decision = ResultRules::decideDelivery(r.autoPaste, r.autoCopy, r.items, r.mode);
        EXPECT_EQ(decision, (ResultRules::Delivery{r.action, r.status}))
            << r.autoPaste << r.items << r.autoCopy << " " << title(r.mode);
    }
}

TEST(ResultRules, WholeWordsIgnoringCaseAndDiacritics) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    };
    // An apostrophe ends a word, a word inside a longer one does not match, ß matches SS, and an
    // empty text or a blank word finds nothing.
    const Case cases[] = {
        {"Meet me on Tuesday.", "tuesday", true},
        {"Tuesday's plan", "Tuesday", true},
        {"concatenate the list", "cat", false},
        {"the cat sat", "cat", true},
        {"un café noir", "cafe", true},
        {"un cafe noir", "Café", true},
        {"Straße", "STRASSE", true},
        {"", "word", false},
        {"some text", "  ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultRules::containsWord(c.text, c.word), c.found) << c.text << " / " << c.word;
    }
}

TEST(ResultRules, ReplacesOnlyTheFirstWholeWordKeepingTheRest) {
    // Matching ignores case, but the replacement is inserted as given, and only the first
    // standalone occurrence changes.
    EXPECT_EQ(ResultRules::replacingFirstWord("send it to bob and bob", "Bob", "Rob"),
              "send it to Rob and bob");
    EXPECT_EQ(ResultRules::replacingFirstWord("concatenate the cat", "cat", "dog"), "concatenate the dog");
    EXPECT_EQ(ResultRules::replacingFirstWord("un café noir", "cafe", "thé"), "un thé noir");
    EXPECT_EQ(ResultRules::replacingFirstWord("👍🏽 ok then", "ok", "fine"), "👍🏽 fine then");
    EXPECT_EQ(ResultRules::replacingFirstWord("nothing here", "absent", "x"), std::nullopt);
}

TEST(ResultRules, IssuesThatTheRenderingRemovedAreDropped) {
    const std::vector<ConfidenceIssue> issues{{"0-tuesday", "Tuesday", {}, 0.4, true},
                                              {"1-um", "um", {}, 0.5, false},
                                              {"2-jira", "Jira", {"gear"}, 0.6, false}};
    // An issue is kept while its word still appears as a whole word, case aside: "JIRA" keeps Jira
    // and "tuesday" keeps Tuesday, while "um" is gone.
    const auto kept = ResultRules::issuesStillIn(issues, "Create a JIRA ticket for tuesday.");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "0-tuesday");
    EXPECT_EQ(kept[1].id, "2-jira");
}

TEST(ResultRules, RecentResultsKeepTheNewestTwenty) {
    std::vector<HistoryEntry> recent;
    // 21 pushes with the newest at the front: the cap drops the oldest, id 0, so the back is id 1.
    for (int i = 0; i < 21; ++i) {
        ResultRules::pushRecent(recent,
                                HistoryEntry{std::to_string(i), "t", "r", double(i), {}, OutputMode::exact});
    }
    ASSERT_EQ(recent.size(), ResultRules::kRecentLimit);
    EXPECT_EQ(recent.front().id, "20");
    EXPECT_EQ(recent.back().id, "1");
}

TEST(ResultRules, TimelineIsNewestFirstWithTheRunsCopyWinning) {
    const HistoryEntry a{"A", "t", "run's copy", 30, {}, OutputMode::exact};
    const HistoryEntry aSaved{"A", "t", "saved copy", 30, {}, OutputMode::exact};
    const HistoryEntry b{"B", "t", "b", 40, {}, OutputMode::exact};
    const HistoryEntry c{"C", "t", "c", 10, {}, OutputMode::exact};
    // The run's entries are merged with the saved ones, and a saved entry sharing an id with a run
    // entry gives way to the run's copy. The result is ordered by the numeric field, largest
    // first: 40, 30, 10.
    const auto timeline = ResultRules::timeline({a}, {b, aSaved, c});
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0].id, "B");
    EXPECT_EQ(timeline[1].renderedText, "run's copy");
    EXPECT_EQ(timeline[2].id, "C");
}

TEST(ResultRules, CountText) {
    // One is spelled out; other counts use digits and a plural noun.
    EXPECT_EQ(ResultRules::countText(1), "one detail");
    EXPECT_EQ(ResultRules::countText(2), "2 details");
    EXPECT_EQ(ResultRules::countText(10), "10 details");
}

}  // namespace
}  // namespace duzuruz
