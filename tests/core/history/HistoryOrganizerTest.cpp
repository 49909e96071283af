/*
 * Tests HistoryOrganizer. keywords lowercases words, splits them at hyphens and punctuation,
 * leaves out words such as "the", "to" and "please", and keeps accented letters. projects sorts
 * entries newest first and groups them into sessions by time gap and shared keywords. belongs
 * decides whether one entry joins a group. entryTitle turns rendered text into a short capitalised
 * title, or "Untitled recording" when no words remain.
 */
#include "core/history/HistoryOrganizer.hpp"

#include "core/storage/Uuid.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

HistoryEntry entry(double date, std::string transcript, std::string rendered = "") {
    // Each entry gets a fresh id, no value for its optional field, and prompt mode.
    return {Uuid::make(), std::move(transcript), std::move(rendered), date, std::nullopt, OutputMode::prompt};
}

TEST(HistoryOrganizer, Keywords) {
    EXPECT_EQ(HistoryOrganizer::keywords(entry(0, "Deploy the API-gateway to PROD, please!", "and it's ok")),
              (std::set<std::string>{"api", "deploy", "gateway", "prod"}));
    EXPECT_EQ(HistoryOrganizer::keywords(entry(0, "Café naïve über", "")),
              (std::set<std::string>{"café", "naïve", "über"}));
    EXPECT_TRUE(HistoryOrganizer::keywords(entry(0, "", "")).empty());
}

// Two entries; the second is `gap` seconds older than the first, whose 13 keywords are billing,
// dashboard and 11 others.
TEST(HistoryOrganizer, SessionsByTimeAndSubject) {
    const std::string newer =
        "Launch plan for the billing dashboard release with pricing tiers, migration notes, rollout "
        "timeline, "
        "support staffing";
    // The sharing ratios in the cases below depend on these 13 keywords.
    ASSERT_EQ(HistoryOrganizer::keywords(entry(0, newer)).size(), 13u);
    struct Case {
        double gap;
        std::string older;
        bool together;
    };
    // The cases mark the limits. Within 720 s entries always group. Up to 5400 s they need at
    // least two shared keywords and a shared share of the smaller set above 0.25: 2 of 7 groups, 2
    // of 8 does not. From 5401 s they never group.
    const Case cases[] = {
        {600, "Buy groceries tomorrow", true},  // ten minutes: whatever they say
        {720, "Buy groceries tomorrow", true},
        {721, "Buy groceries tomorrow", false},
        {1800, "Billing dashboard release checklist", true},  // 3 shared of the smaller set's 4
        {1800, "Billing errors in accounting", false},        // one shared word is never enough
        {1800, "Billing dashboard apples pears plums grapes melons", true},          // 2 of 7: 0.286
        {1800, "Billing dashboard apples pears plums grapes melons lemons", false},  // 2 of 8: 0.25
        {5400, "Billing dashboard release checklist", true},
        {5401, "Billing dashboard release checklist", false},
        {7200, newer, false},  // two hours: never
    };
    for (const auto& c : cases) {
        const auto projects =
            HistoryOrganizer::projects({entry(10'000 - c.gap, c.older), entry(10'000, newer)});
        EXPECT_EQ(projects.size(), c.together ? 1u : 2u) << c.gap << " " << c.older;
    }
}

TEST(HistoryOrganizer, SessionsAreNewestFirstAndChainThroughTheirOldestEntry) {
    const HistoryEntry a = entry(3000, "one");
    const HistoryEntry b = entry(2400, "two");
    const HistoryEntry c = entry(1800, "three");
    const HistoryEntry d = entry(1200, "four");
    const HistoryEntry far = entry(-10'000, "five");
    const HistoryEntry sameDate = entry(-10'000, "six");
    // a to d are 600 s apart but span 1800 s. They form one session because each is compared with
    // the group's oldest entry. far and sameDate lie 11200 s before d.
    const auto projects = HistoryOrganizer::projects({far, c, a, sameDate, d, b});
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].entries, (std::vector<HistoryEntry>{a, b, c, d}))
        << "each 10 minutes after the last";
    // A session takes the id of its newest entry.
    EXPECT_EQ(projects[0].id, a.id);
    EXPECT_EQ(projects[0].newestDate(), 3000);
    EXPECT_EQ(projects[1].entries, (std::vector<HistoryEntry>{far, sameDate}))
        << "equal dates keep input order";
    EXPECT_TRUE(HistoryOrganizer::projects({}).empty());
}

TEST(HistoryOrganizer, BelongsComparesWithTheWholeGroup) {
    // Forty minutes after the group, the entry shares one word with each member and two with the group.
    const std::vector<HistoryEntry> group = {entry(5000, "invoice totals"),
                                             entry(4400, "export spreadsheet")};
    // 2000 is 2400 s before the group's oldest entry. "invoice" and "spreadsheet" each match one
    // member, but together they give two shared words with the group. An empty group never takes
    // an entry.
    EXPECT_TRUE(HistoryOrganizer::belongs(entry(2000, "invoice spreadsheet"), group));
    EXPECT_FALSE(HistoryOrganizer::belongs(entry(2000, "invoice spreadsheet"), {}));
    // projects reaches the same verdict, merging all three entries.
    EXPECT_EQ(HistoryOrganizer::projects({group[0], group[1], entry(2000, "invoice spreadsheet")}).size(),
              1u);
}

TEST(HistoryOrganizer, EntryTitle) {
    // Cases cover dropping polite openers, cutting at the first sentence end, collapsing
    // whitespace, limiting words, stripping leading punctuation, capitalising accented letters and
    // falling back when no words remain.
    const std::pair<const char*, const char*> cases[] = {
        {"Could you please write a summary of the launch plan. Then email it.",
         "Write a summary of the launch plan"},
        {"Create a Vadavuv Kivo history workspace.", "Vadavuv Kivo history workspace"},
        {"please help me\nfix   the build!", "Fix the build"},
        {"I'd like to book a table", "Book a table"},
        {"write an essay about one two three four five six", "Essay about one two three four five"},
        {"Create a", "Create a"},  // an opener needs a following space
        {"...really? yes", "Really"},
        {"\"quoted\" start", "Quoted\" start"},
        {"écrire un mot", "Écrire un mot"},
        {"?!.", "Untitled recording"},
        {"", "Untitled recording"},
        {" \n ", "Untitled recording"},
    };
    for (const auto& [rendered, title] : cases) {
        // Titles come from the rendered text; the transcript is left empty.
        EXPECT_EQ(HistoryOrganizer::entryTitle(entry(0, "", rendered)), title) << rendered;
    }
}

}  // namespace
}  // namespace duzuruz
