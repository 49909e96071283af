/*
 * Exercises the live caption helpers. makeTokens and captionTokens split text into word tokens
 * with part-based ids, character offsets and a tail flag, and accessibilityText joins the two
 * caption parts. TranscriptReveal decides which letters of a revised word animate and how long
 * each waits, and TranscriptFlowLayout places token sizes in wrapping lines. Characters throughout
 * are grapheme clusters, so an accented letter, a skin-toned emoji or a joined family counts as
 * one.
 */
#include "core/session/LiveTranscript.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace duzuruz {
namespace {

using State = TranscriptToken::State;

// Plain copy of the token fields under comparison, leaving out the state.
struct Word {
    std::string id;
    std::string text;
    int characterOffset;
    bool isTail;
};

std::vector<Word> words(const std::vector<TranscriptToken>& tokens) {
    std::vector<Word> out;
    for (const auto& token : tokens) {
        out.push_back({token.id, token.text, token.characterOffset, token.isTail});
    }
    return out;
}

// Sizes are asserted first so the loop never indexes past the shorter list; messages add the case
// text and, for offset and tail, the expected word.
void expectWords(const std::vector<TranscriptToken>& tokens, const std::vector<Word>& expected,
                 const std::string& context) {
    const auto actual = words(tokens);
    ASSERT_EQ(actual.size(), expected.size()) << context;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id) << context;
        EXPECT_EQ(actual[i].text, expected[i].text) << context;
        EXPECT_EQ(actual[i].characterOffset, expected[i].characterOffset)
            << context << " " << expected[i].text;
        EXPECT_EQ(actual[i].isTail, expected[i].isTail) << context << " " << expected[i].text;
    }
}

// Offsets count characters as the eye sees them (not bytes or UTF-16 units), and any run of Unicode white
// space separates words once.
TEST(LiveTranscriptTokens, SplitAtWhiteSpaceWithCharacterOffsets) {
    const struct {
        const char* text;
        std::vector<Word> expected;
    } cases[] = {
        {"hello  world", {{"provisional-0", "hello", 0, false}, {"provisional-1", "world", 6, true}}},
        {"", {}},
        {" \t\n\r ", {}},
        {"\u00A0\u2003\u3000", {}},
        {" I  want\tto \n",
         {{"provisional-0", "I", 0, false},
          {"provisional-1", "want", 2, false},
          {"provisional-2", "to", 7, true}}},
        {"solo", {{"provisional-0", "solo", 0, true}}},
        // Composed and decomposed é are one character either way.
        {"café au", {{"provisional-0", "café", 0, false}, {"provisional-1", "au", 5, true}}},
        {"cafe\u0301 au", {{"provisional-0", "cafe\u0301", 0, false}, {"provisional-1", "au", 5, true}}},
        // A thumb with a skin-tone modifier, and a family joined by ZWJ, are one character each.
        {"👍🏽 ok", {{"provisional-0", "👍🏽", 0, false}, {"provisional-1", "ok", 2, true}}},
        {"👨‍👩‍👧 x y",
         {{"provisional-0", "👨‍👩‍👧", 0, false},
          {"provisional-1", "x", 2, false},
          {"provisional-2", "y", 4, true}}},
        {"日本\u3000語\u00A0だ",
         {{"provisional-0", "日本", 0, false},
          {"provisional-1", "語", 3, false},
          {"provisional-2", "だ", 5, true}}},
    };
    for (const auto& c : cases) {
        expectWords(makeTokens(c.text, State::provisional), c.expected, c.text);
    }
}

// Finalised tokens take the finalized- id prefix and a false tail flag, even for the last word.
TEST(LiveTranscriptTokens, FinalizedWordsAreNeverTheTail) {
    const auto tokens = makeTokens("hello  world", State::finalized);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], (TranscriptToken{"finalized-0", "hello", State::finalized, 0, false}));
    EXPECT_EQ(tokens[1], (TranscriptToken{"finalized-1", "world", State::finalized, 6, false}));
    EXPECT_EQ(name(State::finalized), "finalized");
    EXPECT_EQ(name(State::provisional), "provisional");
}

// Offsets restart in each part; the last provisional word is the tail even after finalised words.
TEST(LiveTranscriptTokens, CaptionIsFinalizedThenProvisional) {
    // The finalised part's offsets run 0, 3, 7 and the provisional part starts again at 0. A blank
    // provisional part yields no token and so no tail, and an empty list of parts yields nothing.
    expectWords(captionTokens({"So far so", "good then"}),
                {{"finalized-0", "So", 0, false},
                 {"finalized-1", "far", 3, false},
                 {"finalized-2", "so", 7, false},
                 {"provisional-0", "good", 0, false},
                 {"provisional-1", "then", 5, true}},
                "both parts");
    expectWords(captionTokens({"done", " "}), {{"finalized-0", "done", 0, false}}, "blank provisional");
    EXPECT_TRUE(captionTokens({}).empty());
}

// A revised word keeps its id (so its view and reveal state survive); a word that becomes final is a new
// token, and the words after it in the provisional part are renumbered.
TEST(LiveTranscriptTokens, IdsFollowPartAndPosition) {
    // Ids are the part name plus the word's index, so changing a word's text at the same index
    // keeps its id.
    const auto before = captionTokens({"", "I want"});
    const auto revised = captionTokens({"", "I wanted"});
    ASSERT_EQ(revised.size(), 2u);
    EXPECT_EQ(revised[1].id, before[1].id);
    EXPECT_EQ(revised[1].id, "provisional-1");
    EXPECT_EQ(revised[1].text, "wanted");

    // Once "I" moves to the finalised part, "wanted" drops from index 1 to 0 and takes a new id.
    const auto settled = captionTokens({"I", "wanted more"});
    expectWords(settled,
                {{"finalized-0", "I", 0, false},
                 {"provisional-0", "wanted", 0, false},
                 {"provisional-1", "more", 7, true}},
                "after settling");
}

TEST(LiveTranscriptSnapshot, AccessibilityTextJoinsNonEmptyParts) {
    const struct {
        LiveTranscriptSnapshot snapshot;
        const char* expected;
    } cases[] = {
        {{"", ""}, ""},
        {{"Hello there", ""}, "Hello there"},
        {{"", "maybe"}, "maybe"},
        {{"Hello there", "maybe"}, "Hello there maybe"},
    };
    // Parts are joined with one space, and an empty part adds neither text nor a space.
    for (const auto& c : cases) {
        EXPECT_EQ(accessibilityText(c.snapshot), c.expected)
            << c.snapshot.finalized << "|" << c.snapshot.provisional;
    }
}

// Shared prefixes are counted in characters: a cluster that gained a mark or modifier is a changed letter,
// while two spellings of the same letter are not.
TEST(LiveTranscriptReveal, PreservedPrefixCountsWholeCharacters) {
    const struct {
        const char* oldText;
        const char* newText;
        int expected;
    } cases[] = {
        {"want", "wanted", 4},
        {"wanted", "want", 4},
        {"cat", "bat", 0},
        {"same", "same", 4},
        {"", "new", 0},
        {"old", "", 0},
        {"café", "cafés", 4},
        {"cafe", "café", 3},
        {"cafe", "cafe\u0301", 3},
        {"ab", "a\u0301b", 0},
        {"café", "cafe\u0301s", 4},
        {"👍", "👍🏽", 0},
        {"👍🏽a", "👍🏽b", 1},
        {"👨‍👩‍👧", "👨‍👩‍👦", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptReveal::preservedPrefixCount(c.oldText, c.newText), c.expected)
            << c.oldText << " -> " << c.newText;
    }
}

TEST(LiveTranscriptReveal, CharactersAreGraphemeClusters) {
    // A combining accent stays with its base letter and a modifier stays with its emoji.
    EXPECT_EQ(TranscriptReveal::characters("cafe\u0301👍🏽"),
              (std::vector<std::string>{"c", "a", "f", "e\u0301", "👍🏽"}));
    EXPECT_TRUE(TranscriptReveal::characters("").empty());
}

// "I want" revised to "I wanted": the second word keeps its first four letters in place and only the two
// new ones ripple in, starting from the word's own position.
TEST(LiveTranscriptReveal, ExtendedWordAnimatesOnlyItsNewLetters) {
    // The expected values fit a delay of (offset + i - preserved) × 0.012 for letters at or past
    // the preserved count and zero before it. "wanted" sits at offset 2, so letter 4 waits (2 + 4
    // - 4) × 0.012 and letter 5 waits (2 + 5 - 4) × 0.012.
    const auto before = makeTokens("I want", State::provisional);
    const auto after = makeTokens("I wanted", State::provisional);
    ASSERT_EQ(after[1].id, before[1].id);
    const int preserved = TranscriptReveal::preservedPrefixCount(before[1].text, after[1].text);
    ASSERT_EQ(preserved, 4);

    std::vector<double> delays;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(TranscriptReveal::animates(i, preserved), i >= 4) << i;
        delays.push_back(TranscriptReveal::delay(after[1].characterOffset, i, preserved));
    }
    EXPECT_EQ(delays, (std::vector<double>{0, 0, 0, 0, 2 * 0.012, 3 * 0.012}));
}

TEST(LiveTranscriptReveal, ChangedFirstLetterReanimatesTheWholeWord) {
    // With nothing preserved every letter animates, so at offset 10 letter i waits (10 + i) ×
    // 0.012.
    const int preserved = TranscriptReveal::preservedPrefixCount("cat", "bat");
    ASSERT_EQ(preserved, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(TranscriptReveal::animates(i, preserved));
        EXPECT_DOUBLE_EQ(TranscriptReveal::delay(10, i, preserved), (10 + i) * 0.012);
    }
}

// 28 characters in is still under the cap (0.336 s); from 29 on every new letter waits exactly 0.34 s.
TEST(LiveTranscriptReveal, DelayIsCappedFarIntoTheCaption) {
    // 28 × 0.012 = 0.336 stays just below the cap.
    EXPECT_DOUBLE_EQ(TranscriptReveal::delay(28, 0, 0), 28 * 0.012);
    EXPECT_LT(TranscriptReveal::delay(28, 0, 0), TranscriptReveal::kMaxDelay);
    // From offset 29 every delay, including letter 7 with 3 preserved, is exactly kMaxDelay, even
    // at INT_MAX.
    for (const int offset : {29, 40, 1000, INT_MAX}) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(TranscriptReveal::delay(offset, i, 0), TranscriptReveal::kMaxDelay)
                << offset << " " << i;
        }
        EXPECT_EQ(TranscriptReveal::delay(offset, 7, 3), TranscriptReveal::kMaxDelay) << offset;
    }
}

using Size = TranscriptFlowLayout::Size;
using Point = TranscriptFlowLayout::Point;

// Default spacing is 5 across and 7 down: a wrapped line starts at the previous line's height plus
// 7. With a bounded width the reported width is that width, not the widest line, and an empty list
// has height 0.
TEST(LiveTranscriptFlow, WrapsWhenTheNextTokenWouldOverflow) {
    const TranscriptFlowLayout flow;
    // In the tall-line case 60 + 5 + 30 = 95 fits, so the 40-high token sets the first line. 95 +
    // 5 + 50 overflows and wraps to 40 + 7 = 47, for a total height of 57. A token wider than the
    // line is placed whole on a line of its own.
    const struct {
        const char* what;
        std::vector<Size> tokens;
        std::vector<Point> positions;
        Size size;
    } cases[] = {
        {"60 + 5 + 50 > 100", {{60, 20}, {50, 20}}, {{0, 0}, {0, 27}}, {100, 47}},
        {"60 + 5 + 35 fits exactly", {{60, 20}, {35, 20}}, {{0, 0}, {65, 0}}, {100, 20}},
        {"too wide stays whole", {{150, 20}}, {{0, 0}}, {100, 20}},
        {"too wide between others", {{30, 20}, {150, 20}, {30, 20}}, {{0, 0}, {0, 27}, {0, 54}}, {100, 74}},
        {"top-aligned, tallest sets the line",
         {{60, 20}, {30, 40}, {50, 10}},
         {{0, 0}, {65, 0}, {0, 47}},
         {100, 57}},
        {"nothing", {}, {}, {100, 0}},
    };
    for (const auto& c : cases) {
        const auto result = flow.layout(c.tokens, 100.0);
        EXPECT_EQ(result.positions, c.positions) << c.what;
        EXPECT_EQ(result.size, c.size) << c.what;
    }
}

// Without a width, or with an infinite one, nothing wraps: positions are 0, 60 + 5 = 65 and 65 +
// 50 + 5 = 120, width is 120 + 150 = 270, and height is the tallest token, 30. An empty list is 0
// by 0.
TEST(LiveTranscriptFlow, UnboundedWidthKeepsOneLine) {
    const TranscriptFlowLayout flow;
    const std::vector<Size> tokens = {{60, 20}, {50, 30}, {150, 10}};
    for (const auto width :
         {std::optional<double>{}, std::optional<double>{std::numeric_limits<double>::infinity()}}) {
        const auto result = flow.layout(tokens, width);
        EXPECT_EQ(result.positions, (std::vector<Point>{{0, 0}, {65, 0}, {120, 0}}));
        EXPECT_EQ(result.size, (Size{270, 30}));
    }
    EXPECT_EQ(flow.layout({}, std::nullopt).size, (Size{0, 0}));
}

TEST(LiveTranscriptFlow, UsesItsSpacingAndNeverReportsANegativeWidth) {
    // With spacing 10 and 2, 40 + 10 + 40 = 90 fits in 95, but a third token would end at 140, so
    // it wraps to 10 + 2 = 12.
    const TranscriptFlowLayout flow{.horizontalSpacing = 10, .verticalSpacing = 2};
    const auto result = flow.layout({{40, 10}, {40, 10}, {40, 10}}, 95.0);
    EXPECT_EQ(result.positions, (std::vector<Point>{{0, 0}, {50, 0}, {0, 12}}));
    EXPECT_EQ(result.size, (Size{95, 22}));

    // A negative width makes every token after the first wrap, and the reported width is 0, never
    // negative.
    const auto squeezed = flow.layout({{40, 10}, {40, 10}}, -5.0);
    EXPECT_EQ(squeezed.positions, (std::vector<Point>{{0, 0}, {0, 12}}));
    EXPECT_EQ(squeezed.size, (Size{0, 22}));
}

}  // namespace
}  // namespace duzuruz
