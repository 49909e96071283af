#include "core/text/PhraseReplacer.hpp"

#include "core/text/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace duzuruz {
namespace {

using icu::UnicodeString;

// Skipping a phrase whose case folding is absent from the text's must never change a result: every case
// here agrees with running the plain pattern, however letter case is spelled.
TEST(PhraseReplacer, SkippingByCaseFoldingChangesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"straße", "die STRASSE hier"},
        {"STRASSE", "die straße hier"},
        {"ẞ", "ss and ß"},
        {"σοφία", "ΣΟΦΊΑ"},
        {"τελος", "ΤΕΛΟΣ τέλος τελοσ"},
        {"\u212Aelvin", "kelvin KELVIN"},
        {"istanbul", "İstanbul ISTANBUL"},
        {"İstanbul", "i̇stanbul"},
        {"file", "ﬁle FILE"},
        {"ǆemal", "ǅemal ǄEMAL"},
        {"café", "CAFÉ cafe\u0301"},
        {"a.b", "A.B axb"},
    };
    for (const auto& [phrase, input] : cases) {
        const UnicodeString p = text::fromUtf8(phrase);
        const UnicodeString t = text::fromUtf8(input);
        const text::Regex plain(UnicodeString(u"(?i)\\b") + text::escapedPattern(p) + u"\\b");
        const std::string expected = text::toUtf8(plain.replaceAll(t, u"<X>"));
        const PhraseReplacer replacer({{p, u"<X>"}}, PhraseReplacer::Insert::literally);
        EXPECT_EQ(text::toUtf8(replacer.apply(t)), expected) << phrase << " in " << input;
        EXPECT_EQ(
            text::toUtf8(PhraseReplacer::applyOnce({{p, u"<X>"}}, PhraseReplacer::Insert::literally, t)),
            expected)
            << phrase << " in " << input;
    }
}

// A replacement can create a match for a rule ranked after it, and only for those.
TEST(PhraseReplacer, LaterRulesSeeEarlierReplacements) {
    const std::vector<PhraseReplacer::Rule> rules = {{u"b", u"c"}, {u"aa", u"b"}, {u"c", u"$0"}};
    for (const auto insert : {PhraseReplacer::Insert::literally, PhraseReplacer::Insert::asTemplate}) {
        const auto expected = insert == PhraseReplacer::Insert::literally ? "$0 $0" : "c c";
        EXPECT_EQ(text::toUtf8(PhraseReplacer(rules, insert).apply(u"aa b")), expected);
        EXPECT_EQ(text::toUtf8(PhraseReplacer::applyOnce(rules, insert, u"aa b")), expected);
    }
}

// The contract spelled out the slow way: every rule's own pattern, in rank order, over the whole text.
UnicodeString everyPatternInTurn(std::vector<PhraseReplacer::Rule> rules, PhraseReplacer::Insert insert,
                                 const UnicodeString& input) {
    std::erase_if(rules, [](const auto& rule) { return text::trimWhiteSpace(rule.phrase).isEmpty(); });
    const auto rank = [](const PhraseReplacer::Rule& rule) {
        return rule.rankLength ? *rule.rankLength : text::graphemeCount(rule.phrase);
    };
    std::stable_sort(rules.begin(), rules.end(),
                     [&](const auto& a, const auto& b) { return rank(a) > rank(b); });
    UnicodeString result = input;
    for (const auto& rule : rules) {
        const text::Regex pattern(UnicodeString(u"(?i)\\b") + text::escapedPattern(rule.phrase) + u"\\b");
        result = pattern.replaceAll(result, insert == PhraseReplacer::Insert::literally
                                                ? text::escapedTemplate(rule.replacement)
                                                : rule.replacement);
    }
    return result;
}

void expectSameAsEveryPatternInTurn(const std::vector<PhraseReplacer::Rule>& rules,
                                    const UnicodeString& input, const std::string& label) {
    for (const auto insert : {PhraseReplacer::Insert::literally, PhraseReplacer::Insert::asTemplate}) {
        const std::string expected = text::toUtf8(everyPatternInTurn(rules, insert, input));
        EXPECT_EQ(text::toUtf8(PhraseReplacer(rules, insert).apply(input)), expected) << label;
        EXPECT_EQ(text::toUtf8(PhraseReplacer::applyOnce(rules, insert, input)), expected) << label;
    }
}

TEST(PhraseReplacer, MatchesAsEveryPatternInTurnWould) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> rules;
        const char* input;
    };
    const Case cases[] = {
        // overlapping phrases: the longest wins, the rest still apply where it did not
        {{{"new york", "NY"}, {"york city", "YC"}, {"new york city", "NYC"}},
         "new york city, york city and New York"},
        {{{"a b", "1"}, {"b c", "2"}}, "a b c b c a b"},
        // equal lengths keep the given order, whatever the case of either
        {{{"ab", "first"}, {"AB", "second"}, {"Ab", "third"}}, "ab AB aB"},
        // punctuation inside or around a phrase: \b needs a word character on one side only
        {{{".net", "dotnet"}}, "asp.net .net x .NET"},
        {{{"c++", "cpp"}}, "c++ C++11 (c++)"},
        {{{"a.b", "x"}, {"e.g.", "for example"}}, "a.b axb e.g. E.G.x"},
        {{{"don't", "do not"}}, "DON'T don't-stop dont"},
        // phrases inside words are left alone, words inside phrases too
        {{{"cat", "dog"}}, "cat concatenate cats Cat_ cat9 cat."},
        {{{"at", "@"}, {"cat", "dog"}}, "cat at bat"},
        // case folding that changes length
        {{{"straße", "road"}}, "STRASSE Straße strasse STRAẞE strassen"},
        {{{"STRASSE", "road"}}, "straße"},
        {{{"ẞ", "x"}, {"ss", "y"}}, "ss ß ẞ"},
        {{{"ﬁle", "doc"}}, "FILE file ﬁle"},
        {{{"ΣΟΦΊΑ", "wisdom"}}, "σοφία σοφίας"},
        {{{"i̇stanbul", "city"}}, "İstanbul istanbul"},
        // combining marks belong to the word before them
        {{{"cafe", "x"}, {"café", "y"}}, "cafe\u0301 café cafe"},
        // replacements that feed later rules, repeat their phrase or empty the text
        {{{"b", "c"}, {"aa", "b"}, {"c", "d"}}, "aa b c"},
        {{{"go", "go go"}, {"go go", "went"}}, "go"},
        {{{"x", ""}, {"x y", "x"}}, "x y x"},
        {{{"one two", "two"}, {"two", "three"}, {"three", "one two"}}, "one two"},
        // templates
        {{{"kube", "k$0s"}, {"oops", "a$9b\\"}}, "kube oops"},
        // nothing to match, or nothing to match with
        {{{" ", "gap"}, {"\t\n", "gap"}}, "a b"},
        {{{"word", "x"}}, ""},
        {{}, "text"},
    };
    for (const auto& c : cases) {
        std::vector<PhraseReplacer::Rule> rules;
        for (const auto& [phrase, replacement] : c.rules) {
            rules.push_back({text::fromUtf8(phrase), text::fromUtf8(replacement)});
        }
        expectSameAsEveryPatternInTurn(rules, text::fromUtf8(c.input), c.input);
    }
    // A given rank outranks the phrase's own length.
    expectSameAsEveryPatternInTurn({{u"a", u"b", 5}, {u"a c", u"x"}}, u"a c", "ranked");
}

// Random small rule sets over pieces chosen to collide: shared prefixes, case and length changing folds,
// marks and punctuation at word edges, replacements that contain other phrases.
TEST(PhraseReplacer, RandomRuleSetsMatchAsEveryPatternInTurnWould) {
    const std::vector<std::string> pieces = {"a", "b", "A", "ab", "ß", "ss",     "SS",     " ",
                                             " ", ".", "-", "é",  "e", "\u0301", "\u212A", "k"};
    std::mt19937 random(20240611);
    const auto pick = [&](int most) {
        std::string out;
        for (int n = std::uniform_int_distribution<int>(1, most)(random); n > 0; --n) {
            out += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        }
        return out;
    };
    for (int round = 0; round < 1500; ++round) {
        std::vector<PhraseReplacer::Rule> rules;
        for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n) {
            rules.push_back({text::fromUtf8(pick(3)), text::fromUtf8(pick(3))});
        }
        const std::string input = pick(14);
        std::string label = "\"" + input + "\" with";
        for (const auto& rule : rules) {
            label += " [" + text::toUtf8(rule.phrase) + " -> " + text::toUtf8(rule.replacement) + "]";
        }
        expectSameAsEveryPatternInTurn(rules, text::fromUtf8(input), label);
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
}  // namespace duzuruz
