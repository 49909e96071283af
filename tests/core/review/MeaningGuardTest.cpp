/*
 * Tests MeaningGuard, which lists the details a rewrite must keep from its source and reports
 * which of them, plus a negation, the rewrite lost. The details include amounts, times, dates,
 * numbers, links, emails, names, acronyms, weekdays and months. detailKey reduces each detail to
 * lowercase letters and digits, so that changes of format do not count as a loss. containsNegation
 * decides whether a text negates at all.
 */
#include "core/review/MeaningGuard.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace duzuruz {
namespace {

using Details = std::vector<std::string>;

TEST(MeaningGuard, ProtectedDetailsInPatternOrderOncePerKey) {
    const std::pair<const char*, Details> cases[] = {
        // weekday, multi-word name, then its words (other keys); "Meet" starts the text; Friday once
        {"Meet at Union Square on Friday", {"Friday", "Union Square", "Union", "Square"}},
        {"Tell José Alvarez not to spend $1,250 on Tuesday.", {"$1,250", "Tuesday", "José", "Alvarez"}},
        // after ".", "!" or "?" a capital starts a sentence; after "," or ";" it names something
        {"Done. Paris is next, Berlin after; Rome last! Oslo?", {"Berlin", "Rome"}},
        // two capitals: an acronym, but no single-word name
        {"Say hi to the UK team", {"UK"}},
        {"See www.example.com/a.", {"www.example.com/a."}},
        {"Mail ana@example.org today", {"ana@example.org"}},
        {"Call at 4:30 on 12/05/2024, 15% off", {"4:30", "12/05/2024", "15"}},
        {"Pay €40 or £7.50 by March, ask NASA", {"€40", "£7.50", "NASA", "March"}},
        {"Friday or Friday", {"Friday"}},
        {"1,250 and 1250", {"1,250"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(MeaningGuard::protectedDetails(text), expected) << text;
    }
}

TEST(MeaningGuard, DetailKeysCompareLettersAndDigitsOnly) {
    // Every character that is not a letter or digit goes, case is folded, combining accents are
    // composed, and ß folds to ss.
    EXPECT_EQ(MeaningGuard::detailKey("$1,250"), "1250");
    EXPECT_EQ(MeaningGuard::detailKey("José"), "josé") << "diacritics stay";
    EXPECT_EQ(MeaningGuard::detailKey("Jose\u0301"), "josé") << "however they are encoded";
    EXPECT_EQ(MeaningGuard::detailKey("Straße-42!"), "strasse42");
}

TEST(MeaningGuard, MissingDetails) {
    struct Case {
        const char* source;
        const char* rewrite;
        Details missing;
    };
    const Case cases[] = {
        {"Spend $1,250 today.", "Spend $1250 today.", {}},
        {"Spend $1,250 today.", "Spend 1,250 dollars today.", {}},
        {"Spend $1,250 today.", "Spend €1,250 today.", {}},
        {"Spend $1,250 today.", "Spend 1,205 today.", {"$1,250"}},
        {"Book room 12 please.", "Book the room from 2012.", {}},  // found anywhere in the rewrite
        {"Meet Ana at www.example.com/a.", "Meet Ana at www.example.com/a", {}},
        {"Tell José Alvarez not to spend $1,250 on Tuesday.",
         "Ask the team to spend money this week.",
         {"$1,250", "Tuesday", "José", "Alvarez", "negation"}},
        {"Tell José it's fine.", "Tell Jose it's fine.", {"José"}},
        {"Don't pay it.", "Pay it.", {"negation"}},
        {"Don't pay it.", "Do not pay it.", {}},
        {"I can't go.", "I can go.", {"negation"}},
        {"Pay it.", "Never pay it.", {}},  // an added negation is not a loss
        {"", "Anything at all, Friday.", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeaningGuard::missingDetails(c.source, c.rewrite), c.missing)
            << c.source << " => " << c.rewrite;
    }
}

// Typographic apostrophes and every "n't" form negate as surely as "not": a guard that let "wasn't"
// become "was" would pass a reversed meaning.
TEST(MeaningGuard, Negations) {
    const std::pair<const char*, bool> cases[] = {
        {"do not", true},
        {"never", true},
        {"without it", true},
        {"no way", true},
        {"it cannot", true},
        {"can't", true},
        {"WON'T", true},
        {"don’t", true},
        {"it wasn't paid", true},
        {"they haven’t", true},
        {"nothing", false},
        {"knot and note", false},
        {"not", true},
        {"innocent", false},
        {"Nobody", false},
        {"", false},
    };
    for (const auto& [text, negates] : cases) {
        EXPECT_EQ(MeaningGuard::containsNegation(text), negates) << text;
    }
    // A typographic apostrophe in the source still counts as a negation that must survive. Either
    // apostrophe in the rewrite satisfies it.
    EXPECT_EQ(MeaningGuard::missingDetails("Don’t pay it.", "Pay it."), Details{"negation"});
    EXPECT_TRUE(MeaningGuard::missingDetails("Don't pay it.", "Don’t pay it.").empty());
    EXPECT_EQ(MeaningGuard::missingDetails("It wasn't paid.", "It was paid."), Details{"negation"});
}

TEST(MeaningGuard, SelfTestPrintsItsLine) {
    std::ostringstream out;
    // runSelfTest must return true and print exactly this one line.
    EXPECT_TRUE(MeaningGuard::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: critical-detail meaning lock\n");
}

}  // namespace
}  // namespace duzuruz
