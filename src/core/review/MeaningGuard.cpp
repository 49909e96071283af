/*
 * Extracts the literal details of a text with ICU regular expressions and checks that a rewrite
 * keeps them. protectedDetails runs the seven detail patterns in order, then the capitalised-word
 * pass that skips sentence starts, and removes duplicates by keyOf, keeping the first spelling
 * found. missingDetails reduces the whole rewrite to one key and looks for each detail's key
 * inside it, then compares negation in both texts. Keys keep diacritics, so "José" rewritten as
 * "Jose" counts as lost, which runSelfTest checks.
 */
#include "core/review/MeaningGuard.hpp"

#include "core/text/Unicode.hpp"

#include <array>
#include <ostream>
#include <set>
#include <utility>

namespace duzuruz::MeaningGuard {

using icu::UnicodeString;
using text::Regex;

namespace {

// Applied in this order; the last one has the sentence-start rule.
const std::array<Regex, 7>& detailPatterns() {
    // Built once, on first call. The array order sets the order of the results, so when two
    // patterns find the same detail, the spelling from the earlier pattern is the one kept.
    static const std::array<Regex, 7> patterns = {
        Regex(R"((?i)\b(?:https?://|www\.)[^\s]+)"),
        Regex(R"(\b[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}\b)"),
        Regex(R"([$€£¥]?\b\d[\d,.:/%-]*\b)"),
        Regex(R"(\b[A-Z]{2,}\b)"),
        Regex(R"(\b(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)\b)"),
        Regex(
            R"(\b(?:January|February|March|April|May|June|July|August|September|October|November|December)\b)"),
        Regex(R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+\b)"),
    };
    return patterns;
}

// \p{Lu} also matches non-ASCII capitals such as "É", which the ASCII name pattern misses; the
// word needs at least three characters in all.
const Regex& capitalisedWord() {
    static const Regex pattern(R"(\b\p{Lu}[\p{L}\p{N}_-]{2,}\b)");
    return pattern;
}

// Composing first makes precomposed and decomposed accents give the same key. Dropping everything
// that is not a letter or digit means changed spacing or punctuation in a rewrite never counts as
// a loss.
UnicodeString keyOf(const UnicodeString& text) {
    const UnicodeString folded = text::lowercased(text::caseFolded(text::composed(text)));
    UnicodeString key;
    for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
        const UChar32 c = folded.char32At(i);
        if (text::isAlphanumeric(c)) {
            key.append(c);
        }
    }
    return key;
}

// A failed group() gives an empty string instead of reporting the error.
UnicodeString matchedText(const icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString found = m.group(status);
    return U_SUCCESS(status) ? found : UnicodeString();
}

}  // namespace

std::string detailKey(const std::string& text) {
    return text::toUtf8(keyOf(text::fromUtf8(text)));
}

// For "Tell José Alvarez not to spend $1,250 on Tuesday.", "Tell" is skipped as a sentence start.
// "José" and "Alvarez" come from the capitalised-word pass. "Tuesday" is found by both the weekday
// pattern and that pass, and is kept once.
std::vector<std::string> protectedDetails(const std::string& text) {
    const UnicodeString source = text::fromUtf8(text);
    std::vector<UnicodeString> found;
    for (const auto& pattern : detailPatterns()) {
        pattern.forEachMatch(source, [&](const icu::RegexMatcher& m) { found.push_back(matchedText(m)); });
    }
    capitalisedWord().forEachMatch(source, [&](const icu::RegexMatcher& m) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = m.start(status);
        // A capital that only marks the start of a sentence is not a name.
        const UnicodeString before = text::trimWhiteSpace(UnicodeString(source, 0, start));
        // Nothing but white space before the word means it opens the text, which counts as a
        // sentence start.
        if (before.isEmpty()) {
            return;
        }
        const UChar32 last = before.char32At(before.length() - 1);
        // Only these three marks end a sentence here: a capital after a colon, or after a line
        // break with no mark, is kept as a name.
        if (last == u'.' || last == u'!' || last == u'?') {
            return;
        }
        found.push_back(matchedText(m));
    });

    std::set<UnicodeString> seen;
    std::vector<std::string> details;
    for (const auto& detail : found) {
        // insert().second is true only for the first detail with a given key.
        if (seen.insert(keyOf(detail)).second) {
            details.push_back(text::toUtf8(detail));
        }
    }
    return details;
}

// The curly apostrophe is turned into a straight one and the listed contractions are expanded
// before searching, so "can't" becomes "cannot" and "won't" becomes "will not", which the negation
// pattern then matches.
bool containsNegation(const std::string& text) {
    static const std::pair<const char16_t*, const char16_t*> kContractions[] = {
        {u"don't", u"do not"},       {u"doesn't", u"does not"},     {u"didn't", u"did not"},
        {u"can't", u"cannot"},       {u"won't", u"will not"},       {u"isn't", u"is not"},
        {u"aren't", u"are not"},     {u"shouldn't", u"should not"}, {u"wouldn't", u"would not"},
        {u"couldn't", u"could not"},
    };
    static const Regex negation(R"(\b(?:not|never|without|no|cannot)\b)");
    // Any other "n't" (wasn't, haven't, hasn't...) negates just the same.
    static const Regex otherContraction(R"(\b\w+n't\b)");

    // Typographic apostrophes are as common as straight ones, in dictation and in model answers alike.
    UnicodeString t = text::lowercased(text::fromUtf8(text));
    t.findAndReplace(u"\u2019", u"'");
    for (const auto& [contraction, expansion] : kContractions) {
        t.findAndReplace(contraction, expansion);
    }
    // Either pattern is enough, and "no" as a whole word counts, so a text like "no problem" is
    // treated as negating.
    return negation.find(t) || otherContraction.find(t);
}

// The rewrite key covers the whole text, so a detail is kept when its key appears anywhere in it,
// even across words: "$1,250" is kept by "1 250" because both reduce to "1250".
std::vector<std::string> missingDetails(const std::string& source, const std::string& rewrite) {
    const UnicodeString rewriteKey = keyOf(text::fromUtf8(rewrite));
    std::vector<std::string> missing;
    for (const auto& detail : protectedDetails(source)) {
        if (rewriteKey.indexOf(keyOf(text::fromUtf8(detail))) < 0) {
            missing.push_back(detail);
        }
    }
    // Only a lost negation is reported; a negation the rewrite adds is not.
    if (containsNegation(source) && !containsNegation(rewrite)) {
        missing.emplace_back("negation");
    }
    return missing;
}

// The third case differs from the source only by "José" losing its accent, which must still count
// as a missing detail.
bool runSelfTest(std::ostream& out) {
    const std::string source = "Tell José Alvarez not to spend $1,250 on Tuesday.";
    const bool keptWhenFaithful =
        missingDetails(source, "Ask José Alvarez not to spend $1,250 on Tuesday.").empty();
    const bool caughtWhenLost = !missingDetails(source, "Ask the team to spend money this week.").empty();
    const bool caughtWhenRespelt =
        !missingDetails(source, "Ask Jose Alvarez not to spend $1,250 on Tuesday.").empty();
    const bool passed = keptWhenFaithful && caughtWhenLost && caughtWhenRespelt;
    out << (passed ? "PASS" : "FAIL") << ": critical-detail meaning lock\n";
    return passed;
}

}  // namespace duzuruz::MeaningGuard
