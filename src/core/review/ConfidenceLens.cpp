/*
 * Picks the words of a transcript worth a second look and ranks them. candidates joins the
 * recognizer's runs into the main text and flags runs whose confidence falls below a threshold,
 * with its own threshold for critical words. It pairs flagged runs with the differences
 * LearnedStore finds between the main text and each alternative transcript, then passes the
 * results to ranked. ranked merges candidates with the same folded spelling, orders them by review
 * score and caps the list; merge reuses it to combine lists.
 */
#include "core/review/ConfidenceLens.hpp"

#include "core/text/Unicode.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <set>
#include <unordered_map>

namespace duzuruz::ConfidenceLens {

using icu::UnicodeString;

namespace {

// An issue before it has its place in the ranking.
struct Candidate {
    std::string heard;
    std::vector<std::string> alternatives;
    double confidence = 0;
    bool isCritical = false;
};

enum class Fold { caseOnly, caseAndDiacritics };

// Composes, trims white space and punctuation at the ends, folds, lowercases and collapses inner
// white space. Example: "  René!" gives "rené" with caseOnly and "rene" with caseAndDiacritics.
UnicodeString key(const UnicodeString& text, Fold fold) {
    const UnicodeString trimmed = text::trimWhiteSpaceAndPunctuation(text::composed(text));
    const UnicodeString folded =
        fold == Fold::caseOnly ? text::caseFolded(trimmed) : text::caseAndDiacriticFolded(trimmed);
    return text::joined(text::splitAtWhiteSpace(text::lowercased(folded)), u" ");
}

double reviewScore(const Candidate& c) {
    // Lower confidence ranks higher, and a critical word adds kCriticalWeight; confidence 0.42,
    // not critical, scores 0.58.
    return (1.0 - c.confidence) + (c.isCritical ? kCriticalWeight : 0.0);
}

// The values in order, trimmed, without empty ones, without `heard`'s own spelling and without repeats
// (both by case key).
std::vector<std::string> unique(const std::vector<std::string>& values, const std::string& heard) {
    // Seeding with heard's own key drops alternatives that differ from it only in case, spacing or
    // edge punctuation; one that differs by a diacritic, such as René for Rene, is kept.
    std::set<UnicodeString> seen{key(text::fromUtf8(heard), Fold::caseOnly)};
    std::vector<std::string> kept;
    for (const auto& value : values) {
        const UnicodeString trimmed = text::trimWhiteSpaceAndPunctuation(text::fromUtf8(value));
        const UnicodeString k = key(trimmed, Fold::caseOnly);
        // Empty keys and repeated keys are skipped, so the first spelling of a repeated value is
        // the one kept.
        if (k.isEmpty() || !seen.insert(k).second) {
            continue;
        }
        kept.push_back(text::toUtf8(trimmed));
    }
    return kept;
}

std::vector<ConfidenceIssue> ranked(const std::vector<Candidate>& candidates) {
    std::vector<std::pair<std::string, Candidate>> stored;  // merge key and candidate, first seen first
    std::unordered_map<std::string, size_t> index;
    for (const auto& c : candidates) {
        // Candidates whose folded spelling is empty, such as pure punctuation, are dropped.
        std::string k = mergeKey(c.heard);
        if (k.empty()) {
            continue;
        }
        const auto [it, inserted] = index.try_emplace(k, stored.size());
        if (inserted) {
            // A first occurrence keeps its alternatives as given; only merged entries pass through
            // unique.
            stored.emplace_back(std::move(k), c);
            continue;
        }
        Candidate& existing = stored[it->second].second;
        std::vector<std::string> all = existing.alternatives;
        all.insert(all.end(), c.alternatives.begin(), c.alternatives.end());
        // The higher score wins and a tie keeps the earlier candidate; either way the alternatives
        // of both are pooled, the existing ones first.
        if (reviewScore(existing) < reviewScore(c)) {
            existing = c;
        }
        // Without the spelling the item keeps, so it never offers its own word as a replacement.
        existing.alternatives = unique(all, existing.heard);
    }
    // Highest score first; equal scores put the longer word first, and the stable sort leaves
    // exact ties in first-seen order.
    std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
        const double sa = reviewScore(a.second);
        const double sb = reviewScore(b.second);
        if (sa != sb) {
            return sa > sb;
        }
        return text::graphemeCount(text::fromUtf8(a.second.heard)) >
               text::graphemeCount(text::fromUtf8(b.second.heard));
    });
    std::vector<ConfidenceIssue> issues;
    for (size_t position = 0; position < stored.size() && position < kMaxItems; ++position) {
        const auto& [k, c] = stored[position];
        std::vector<std::string> alternatives = c.alternatives;
        if (alternatives.size() > kMaxAlternatives) {
            alternatives.resize(kMaxAlternatives);
        }
        // The id is the final rank plus the merge key, as in "0-rene", so the same word can get
        // another id after merge reorders it.
        issues.push_back({std::to_string(position) + "-" + k, c.heard, std::move(alternatives), c.confidence,
                          c.isCritical});
    }
    return issues;
}

// The shortest text that reads back as the same double, such as 0.42.
std::string shortest(double value) {
    char buffer[64];
    // to_chars without a format writes the shortest form that round-trips, and 64 bytes is more
    // than any such form of a double needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void debug(const std::string& line) {
    const char* value = std::getenv("KIVO_DEBUG_CONFIDENCE");
    if (value && std::string_view(value) == "1") {
        // Each line is written as one string in one insertion; logging is on only when the
        // variable is exactly "1".
        std::cerr << ("CONFIDENCE: " + line + "\n");
    }
}

// I, I'm, I'll...: capitalised everywhere, and no name.
bool isPronounI(const UnicodeString& word) {
    int32_t end = word.length();
    for (const char16_t apostrophe : {u'\'', u'\u2019'}) {
        const int32_t at = word.indexOf(apostrophe);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    return end == 1 && word[0] == u'I';
}

}  // namespace

std::string caseKey(const std::string& text) {
    return text::toUtf8(key(text::fromUtf8(text), Fold::caseOnly));
}

std::string mergeKey(const std::string& text) {
    return text::toUtf8(key(text::fromUtf8(text), Fold::caseAndDiacritics));
}

bool isCritical(const std::string& word, const std::string& text) {
    const UnicodeString w = text::fromUtf8(word);
    int letters = 0;
    bool allUpper = true;
    bool hasNumber = false;
    bool hasSpace = false;
    for (int32_t i = 0; i < w.length(); i = w.moveIndex32(i, 1)) {
        const UChar32 c = w.char32At(i);
        if (text::isLetter(c)) {
            ++letters;
            allUpper = allUpper && text::isUpperCase(c);
        }
        hasNumber = hasNumber || text::isNumber(c);
        hasSpace = hasSpace || text::isWhiteSpace(c);
    }
    if ((letters >= 2 && allUpper) || hasNumber || w.indexOf(u"@") >= 0 || w.indexOf(u"://") >= 0) {
        return true;
    }
    if (!hasSpace && text::graphemeCount(w) >= 10) {
        return true;
    }
    // Checked after the rules above, so "I" is never taken for a name. In "Send 5 files to Rene.",
    // Rene is first found at offset 16, not 0, so its capital marks a name; a capitalised word
    // first found at offset 0 is treated as sentence case.
    if (isPronounI(w)) {
        return false;
    }
    // A capital the transcript's first word does not explain marks a name.
    return !w.isEmpty() && text::isUpperCase(w.char32At(0)) && text::fromUtf8(text).indexOf(w) != 0;
}

std::vector<ConfidenceIssue> candidates(const std::vector<TranscriptRun>& runs,
                                        const std::vector<std::string>& alternatives) {
    UnicodeString whole;
    for (const auto& run : runs) {
        // Runs are appended with no separator added, so spacing between words must come from the
        // run texts themselves.
        whole.append(text::fromUtf8(run.text));
    }
    const UnicodeString mainText = text::trimWhiteSpace(whole);
    if (mainText.isEmpty()) {
        return {};
    }
    const std::string mainUtf8 = text::toUtf8(mainText);

    const UnicodeString mainKey = key(mainText, Fold::caseOnly);
    std::vector<UnicodeString> usable;
    for (const auto& alternative : alternatives) {
        const UnicodeString plain = text::fromUtf8(alternative);
        // An alternative equal to the main text by case key has nothing to compare and is skipped.
        if (key(plain, Fold::caseOnly) == mainKey) {
            continue;
        }
        UnicodeString trimmed = text::trimWhiteSpace(plain);
        if (!trimmed.isEmpty()) {
            usable.push_back(std::move(trimmed));
        }
    }
    const std::string usableLine = text::toUtf8(text::joined(usable, u" | "));

    // The diff depends only on the result and its alternatives, so flagged runs share it.
    std::optional<std::vector<CorrectionPair>> corrections;
    // Built at the first flagged run and shared by later ones, so a transcript with no flagged run
    // never calls extractCorrections.
    const auto allCorrections = [&]() -> const std::vector<CorrectionPair>& {
        if (!corrections) {
            corrections.emplace();
            for (const auto& alternative : usable) {
                const auto pairs = LearnedStore::extractCorrections(mainUtf8, text::toUtf8(alternative));
                corrections->insert(corrections->end(), pairs.begin(), pairs.end());
            }
        }
        return *corrections;
    };

    std::vector<Candidate> found;
    for (const auto& run : runs) {
        // Runs without a confidence are never flagged, though their text is still part of the main
        // text.
        if (!run.confidence) {
            continue;
        }
        const double confidence = *run.confidence;
        const UnicodeString word = text::trimWhiteSpaceAndPunctuation(text::fromUtf8(run.text));
        if (word.isEmpty()) {
            continue;
        }
        const std::string wordUtf8 = text::toUtf8(word);
        debug("\"" + wordUtf8 + "\" confidence=" + shortest(confidence) + " alternatives=" + usableLine);

        const bool critical = isCritical(wordUtf8, mainUtf8);
        // The negated less-than also skips a NaN confidence.
        if (!(confidence < (critical ? kCriticalFlagThreshold : kFlagThreshold))) {
            continue;
        }

        const UnicodeString wordKey = key(word, Fold::caseAndDiacritics);
        std::vector<std::pair<UnicodeString, std::vector<const CorrectionPair*>>> groups;
        // A correction belongs to this word when either folded key contains the other, so a
        // correction covering a longer phrase or only part of the word both count. Matches are
        // grouped by the correction's own key in first-seen order.
        for (const auto& pair : allCorrections()) {
            const UnicodeString heardKey = key(text::fromUtf8(pair.heard), Fold::caseAndDiacritics);
            if (heardKey.isEmpty() || wordKey.isEmpty() ||
                (heardKey.indexOf(wordKey) < 0 && wordKey.indexOf(heardKey) < 0)) {
                continue;
            }
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return g.first == heardKey; });
            if (group == groups.end()) {
                groups.push_back({heardKey, {}});
                group = groups.end() - 1;
            }
            group->second.push_back(&pair);
        }

        if (groups.empty()) {
            // With no matching correction, the run is still listed without alternatives, but only
            // when it spans at most kMaxUncorrectedSpanWords words.
            if (text::splitAtWhiteSpace(word).size() <= kMaxUncorrectedSpanWords) {
                found.push_back({wordUtf8, {}, confidence, critical});
            }
            continue;
        }
        for (const auto& [groupKey, pairs] : groups) {
            const std::string& firstHeard = pairs.front()->heard;
            std::vector<std::string> intended;
            for (const auto* pair : pairs) {
                intended.push_back(pair->intended);
            }
            // One candidate per group, named by its first heard spelling. Criticality is judged
            // again on that spelling, while the run's confidence is kept.
            found.push_back({text::toUtf8(text::trimWhiteSpaceAndPunctuation(text::fromUtf8(firstHeard))),
                             unique(intended, firstHeard), confidence, isCritical(firstHeard, mainUtf8)});
        }
    }
    return ranked(found);
}

std::vector<ConfidenceIssue> merge(const std::vector<std::vector<ConfidenceIssue>>& lists) {
    // Issues become candidates again and are ranked afresh, so the same word from several lists
    // turns into one item with pooled alternatives and a new rank-based id.
    std::vector<Candidate> all;
    for (const auto& list : lists) {
        for (const auto& issue : list) {
            all.push_back({issue.heard, issue.alternatives, issue.confidence, issue.isCritical});
        }
    }
    return ranked(all);
}

bool runSelfTest(std::ostream& out) {
    // One flagged run holds the whole transcript, and the two alternatives differ from it only in
    // the last word.
    const auto issues =
        candidates({{"Send 5 files to Rene.", 0.42}}, {"Send 5 files to René.", "Send 5 files to Rena."});
    const bool found = std::any_of(issues.begin(), issues.end(), [](const ConfidenceIssue& issue) {
        return text::lowercased(text::fromUtf8(issue.heard)).indexOf(u"rene") >= 0 &&
               std::find(issue.alternatives.begin(), issue.alternatives.end(), "René") !=
                   issue.alternatives.end();
    });
    // Passes when some issue offers René for a word containing rene and merging four copies of the
    // list gives fewer than four items.
    const bool passed = found && merge({issues, issues, issues, issues}).size() < 4;
    out << (passed ? "PASS" : "FAIL") << ": confidence lens review ranking\n";
    return passed;
}

}  // namespace duzuruz::ConfidenceLens
