#include "core/text/PhraseReplacer.hpp"

#include "core/text/Unicode.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace duzuruz
