/*
 * Tests ConfidenceLens. It takes a transcript as runs of text, each with an optional recogniser
 * confidence, and flags low-confidence words or short spans. For each flag it offers spellings
 * from the recogniser's alternative transcriptions, ranks the issues and merges issue lists from
 * several passes. The words helper builds space-joined runs, and CapturedStderr swaps cerr's
 * buffer so the debug output can be read back. The tests fix the flag thresholds, the
 * critical-word rules, the case and diacritic keys used to compare spellings, ranking, merging,
 * and the KIVO_DEBUG_CONFIDENCE switch.
 */
#include "core/review/ConfidenceLens.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace duzuruz {
namespace {

using Runs = std::vector<TranscriptRun>;
using Strings = std::vector<std::string>;

// One run per word, each with its confidence; the words are separated by single spaces.
Runs words(const std::vector<std::pair<std::string, std::optional<double>>>& list) {
    Runs runs;
    for (size_t k = 0; k < list.size(); ++k) {
        // A space goes after every word but the last, so the runs join back into text such as "We
        // meeting".
        runs.push_back({list[k].first + (k + 1 < list.size() ? " " : ""), list[k].second});
    }
    return runs;
}

// Standard error, captured while the object lives.
class CapturedStderr {
  public:
    // buffer_ is declared before previous_, so it is built before this initializer hands its rdbuf
    // to cerr. The destructor restores cerr's old buffer.
    CapturedStderr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

  private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

TEST(ConfidenceLens, FlagThresholds) {
    struct Case {
        const char* word;
        double confidence;
        bool flagged;
    };
    // "meeting" is ordinary; "Paris" is a name (a capital after the first word).
    const Case cases[] = {
        {"meeting", 0.80, false}, {"meeting", 0.72, false}, {"meeting", 0.7199, true},
        {"Paris", 0.80, true},    {"Paris", 0.88, false},   {"Paris", 0.8799, true},
    };
    for (const auto& c : cases) {
        const auto issues =
            ConfidenceLens::candidates(words({{"We", std::nullopt}, {c.word, c.confidence}}), {});
        EXPECT_EQ(!issues.empty(), c.flagged) << c.word << " at " << c.confidence;
    }
    EXPECT_TRUE(ConfidenceLens::candidates(words({{"meeting", std::nullopt}}), {}).empty())
        << "no confidence";
    // A whitespace-only run yields nothing even at confidence 0.1, and so does an empty run list.
    EXPECT_TRUE(ConfidenceLens::candidates({{" \n ", 0.1}}, {"anything"}).empty());
    EXPECT_TRUE(ConfidenceLens::candidates({}, {}).empty());
}

TEST(ConfidenceLens, CriticalWords) {
    // Acronyms, dotted initials, words with digits or symbols, email addresses, URLs and long
    // words are critical. A capitalised word is critical only when it does not begin the text. "I"
    // and its contractions never are. A two-word string is not.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"NASA", "", true},
        {"A.P.I.", "", true},
        {"I", "", false},
        {"4pm", "", true},
        {"$20", "", true},
        {"3rd", "", true},
        {"ana@x.org", "", true},
        {"https://x", "", true},
        {"extraordinary", "", true},
        {"big deal", "", false},
        {"Paris", "We met in Paris", true},
        {"We", "We met in Paris", false},
        {"Paris", "Paris is big", false},
        {"Éclair", "An Éclair", true},
        {"hello", "", false},
        // the pronoun is no name, wherever it stands
        {"I", "Then I left", false},
        {"I'm", "Yes I'm here", false},
        {"I’ll", "Then I’ll go", false},
        {"IT", "Ask IT", true},
    };
    for (const auto& [word, text, critical] : cases) {
        EXPECT_EQ(ConfidenceLens::isCritical(word, text), critical) << word << " in " << text;
    }
}

TEST(ConfidenceLens, KeysFoldCaseOrCaseAndDiacritics) {
    // caseKey trims, drops punctuation at the ends (¡ and !), collapses inner spaces, lower-cases
    // and composes accents, but keeps the inner comma. mergeKey also strips diacritics, and pure
    // punctuation gives "".
    EXPECT_EQ(ConfidenceLens::caseKey("  ¡Résumé  REVIEW, now!\n"), "résumé review, now");
    EXPECT_EQ(ConfidenceLens::mergeKey("  ¡Résumé  REVIEW, now!\n"), "resume review, now");
    EXPECT_EQ(ConfidenceLens::mergeKey("Re\u0301sume\u0301"), "resume");
    EXPECT_EQ(ConfidenceLens::caseKey("Re\u0301sume\u0301"), "résumé") << "however it is encoded";
    EXPECT_EQ(ConfidenceLens::mergeKey("?!"), "");
}

TEST(ConfidenceLens, AlternativesComeFromTheRecognizersOtherTranscriptions) {
    const Runs runs = words({{"Meet", 0.95}, {"Bjorn", 0.5}, {"at", 0.99}, {"noon.", 0.99}});
    // Equal to the transcript but for case and punctuation: ignored.
    auto issues = ConfidenceLens::candidates(runs, {"meet bjorn at noon"});
    ASSERT_EQ(issues.size(), 1u);
    // The id is the issue's index plus the word's merge key. The last field is true because Bjorn
    // is a capitalised non-first word.
    EXPECT_EQ(issues[0], (ConfidenceIssue{"0-bjorn", "Bjorn", {}, 0.5, true}));

    // The diacritic spellings survive as alternatives (other case keys, one merge key); the heard word's
    // own spelling and repeats go; two are shown at most.
    issues = ConfidenceLens::candidates(
        runs, {"Meet Björn at noon.", "meet bjorn at noon", "Meet BJORN at noon", "Meet Bjørn at noon.",
               "Meet Björn at noon!", "Meet Bjarne at noon."});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].heard, "Bjorn");
    EXPECT_EQ(issues[0].alternatives, (Strings{"Björn", "Bjørn"}));
}

TEST(ConfidenceLens, SpansWithoutCorrectionsAreKeptUpToFourWords) {
    EXPECT_EQ(ConfidenceLens::candidates({{"one two three four", 0.3}}, {}).size(), 1u);
    EXPECT_TRUE(ConfidenceLens::candidates({{"one two three four five", 0.3}}, {}).empty());
    // With a matching correction the span is reported by the corrected words instead.
    const auto issues = ConfidenceLens::candidates({{"send it to cube control today please", 0.3}},
                                                   {"send it to kubectl today please"});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].heard, "cube control");
    EXPECT_EQ(issues[0].alternatives, Strings{"kubectl"});
}

TEST(ConfidenceLens, RankingKeepsThreeMostUrgentLongerFirstOnTies) {
    const auto issues = ConfidenceLens::candidates(
        words({{"alpha", 0.5}, {"beta", 0.5}, {"gamma", 0.3}, {"epsilon", 0.5}, {"Zed", 0.7}}), {});
    Strings ids;
    for (const auto& issue : issues) {
        ids.push_back(issue.id);
    }
    // Zed is a name: 0.3 + 0.24 beats the plain 0.5s.
    EXPECT_EQ(ids, (Strings{"0-gamma", "1-zed", "2-epsilon"}));
}

TEST(ConfidenceLens, MergeCollapsesTheSameWordKeepingTheMoreUrgent) {
    const ConfidenceIssue plain{"0-resume", "Resume", {"CV"}, 0.6, false};
    const ConfidenceIssue accented{"0-resume", "résumé", {"Resume", "curriculum"}, 0.5, false};
    // The lower confidence picks the heard spelling. The result's alternatives are the two lists'
    // alternatives in order, minus the winner's own spelling, capped at two. Here that gives CV
    // and Resume, and curriculum is cut.
    EXPECT_EQ(ConfidenceLens::merge({{plain}, {accented}}),
              (std::vector<ConfidenceIssue>{{"0-resume", "résumé", {"CV", "Resume"}, 0.5, false}}));

    ConfidenceIssue tie = accented;
    tie.confidence = 0.6;
    EXPECT_EQ(ConfidenceLens::merge({{plain}, {tie}}),
              (std::vector<ConfidenceIssue>{{"0-resume", "Resume", {"CV", "curriculum"}, 0.6, false}}))
        << "the earlier one on a tie, never offering its own spelling";

    const ConfidenceIssue other{"0-friday", "Friday", {}, 0.2, true};
    const auto merged = ConfidenceLens::merge({{plain}, {other, accented}});
    ASSERT_EQ(merged.size(), 2u);
    // The result is re-sorted by urgency (Friday at 0.2 first) and ids are renumbered from 0.
    EXPECT_EQ(merged[0].id, "0-friday") << "renumbered";
    EXPECT_EQ(merged[1].id, "1-resume");

    EXPECT_TRUE(ConfidenceLens::merge({}).empty());
    EXPECT_TRUE(ConfidenceLens::merge({{}, {}}).empty());
}

TEST(ConfidenceLens, DebugLinesOnlyWithTheSwitchAtOne) {
    const Runs runs = words({{"Meet", 0.95}, {"Bjorn", 0.42}, {"at", std::nullopt}, {"noon.", 0.99}});
    const Strings alternatives = {"Meet Björn at noon.", "meet bjorn at noon", " Meet Bjarne at noon. "};
    // Only the exact value "1" turns debug output on. These look similar but stay silent.
    for (const char* value : {"true", "01", "", " 1"}) {
        test::ScopedEnv env("KIVO_DEBUG_CONFIDENCE", std::string(value));
        CapturedStderr err;
        ConfidenceLens::candidates(runs, alternatives);
        EXPECT_EQ(err.text(), "") << value;
    }
    test::ScopedEnv env("KIVO_DEBUG_CONFIDENCE", std::string("1"));
    CapturedStderr err;
    ConfidenceLens::candidates(runs, alternatives);
    // One line goes out for each run that has a confidence, flagged or not, so "at" is skipped.
    // Trailing punctuation leaves the word ("noon." becomes "noon"). Alternatives are trimmed, and
    // any equal to the transcript but for case and punctuation are dropped.
    const std::string usable = " alternatives=Meet Björn at noon. | Meet Bjarne at noon.\n";
    EXPECT_EQ(err.text(), "CONFIDENCE: \"Meet\" confidence=0.95" + usable +
                              "CONFIDENCE: \"Bjorn\" confidence=0.42" + usable +
                              "CONFIDENCE: \"noon\" confidence=0.99" + usable);
}

TEST(ConfidenceLens, SelfTestPrintsItsLine) {
    std::ostringstream out;
    // runSelfTest must return true and print exactly this one line.
    EXPECT_TRUE(ConfidenceLens::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: confidence lens review ranking\n");
}

}  // namespace
}  // namespace duzuruz
