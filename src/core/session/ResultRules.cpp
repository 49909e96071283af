/*
 * Implements the rules a finished dictation passes through: how its text is delivered, whole-word
 * search and replacement that ignore case and diacritics, which review issues still apply, and the
 * recent and saved history lists. Word search folds the source one grapheme cluster at a time into
 * a FoldedText, which records for each folded code unit the source cluster it came from. findWord
 * searches the folded text and maps each match back onto exact source offsets. It rejects a match
 * that splits a cluster or that touches an alphanumeric neighbour. containsWord,
 * replacingFirstWord and issuesStillIn all call fold and then findWord; the history helpers stand
 * apart.
 */
#include "core/session/ResultRules.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <set>

namespace duzuruz::ResultRules {

using icu::UnicodeString;

namespace {

// The text folded cluster by cluster, with the source range of every folded code unit, so a match in
// the folded text maps back onto the original.
struct FoldedText {
    // Built by appending each cluster's fold in turn, so its length always equals the size of
    // sourceStart and sourceLimit.
    UnicodeString folded;
    // Every code unit that one cluster folds into gets that cluster's start, and findWord uses
    // this shared value to spot a match that begins or ends inside a cluster.
    std::vector<int32_t> sourceStart;  // per folded code unit
    std::vector<int32_t> sourceLimit;
    UnicodeString source;
};

// Each cluster is folded on its own, so a cluster whose fold has a different length still maps
// cleanly: if it folds to two units, both units carry its start and limit.
FoldedText fold(std::string_view utf8) {
    FoldedText result;
    result.source = text::fromUtf8(utf8);
    text::forEachGrapheme(result.source, [&](int32_t start, int32_t limit) {
        const UnicodeString piece =
            text::caseAndDiacriticFolded(result.source.tempSubStringBetween(start, limit));
        result.folded.append(piece);
        // A cluster that folds to nothing adds no entries here, so nothing in the folded text maps
        // back to it.
        result.sourceStart.insert(result.sourceStart.end(), piece.length(), start);
        result.sourceLimit.insert(result.sourceLimit.end(), piece.length(), limit);
    });
    return result;
}

// Reads the whole code point at `index`, so a letter outside the Basic Multilingual Plane counts
// as one word character.
bool isWordCharacter(const UnicodeString& text, int32_t index) {
    return text::isAlphanumeric(text.char32At(index));
}

// Source range of the first whole-word match of `word`.
std::optional<std::pair<int32_t, int32_t>> findWord(const FoldedText& haystack, std::string_view word) {
    // The needle is trimmed and then folded as a whole, while the haystack is folded cluster by
    // cluster; a blank word leaves it empty and never matches.
    const UnicodeString needle = text::caseAndDiacriticFolded(text::trimWhiteSpace(text::fromUtf8(word)));
    if (needle.isEmpty()) {
        return std::nullopt;
    }
    // After a rejected candidate the search resumes one unit later, so overlapping candidates are
    // still tried.
    for (int32_t at = haystack.folded.indexOf(needle); at >= 0;
         at = haystack.folded.indexOf(needle, at + 1)) {
        const int32_t end = at + needle.length();
        // The match must cover whole clusters of the source.
        if ((at > 0 && haystack.sourceStart[at] == haystack.sourceStart[at - 1]) ||
            (end < haystack.folded.length() && haystack.sourceStart[end] == haystack.sourceStart[end - 1])) {
            continue;
        }
        // Start of the first covered cluster and limit of the last one, so the source range spans
        // whole clusters.
        const int32_t start = haystack.sourceStart[at];
        const int32_t limit = haystack.sourceLimit[end - 1];
        // moveIndex32 steps back one code point, so a surrogate pair before the match is checked
        // as a single character. For example, a flagged "cat" inside "concatenate" is rejected
        // because the 'n' before it is alphanumeric.
        const bool boundedBefore =
            start == 0 || !isWordCharacter(haystack.source, haystack.source.moveIndex32(start, -1));
        const bool boundedAfter =
            limit >= haystack.source.length() || !isWordCharacter(haystack.source, limit);
        if (boundedBefore && boundedAfter) {
            return std::make_pair(start, limit);
        }
    }
    return std::nullopt;
}

}  // namespace

// Zero gives "0 details"; only exactly one is spelled out.
std::string countText(size_t count) {
    return count == 1 ? std::string("one detail") : std::to_string(count) + " details";
}

// Review items override autoPaste. With two items and autoCopy on, the result is copy with "Copied
// · review 2 details in Kivo". With no items, autoPaste takes precedence over autoCopy.
Delivery decideDelivery(bool autoPaste, bool autoCopy, size_t reviewItems, OutputMode mode) {
    if (reviewItems > 0) {
        const std::string count = countText(reviewItems);
        return autoCopy ? Delivery{DeliveryAction::copy, "Copied \u00b7 review " + count + " in Kivo"}
                        : Delivery{DeliveryAction::none, "Review " + count + " in Kivo"};
    }
    if (autoPaste) {
        return {DeliveryAction::insert, ""};
    }
    return autoCopy
               ? Delivery{DeliveryAction::copy, std::string(kCopiedStatus)}
               : Delivery{DeliveryAction::none, std::string(title(mode)) + " ready \u00b7 Open Kivo to edit"};
}

bool containsWord(std::string_view text, std::string_view word) {
    return findWord(fold(text), word).has_value();
}

// The replacement goes into the unfolded source, so the rest of the text keeps its original case
// and diacritics, and the whole clusters the match spans are replaced.
std::optional<std::string> replacingFirstWord(std::string_view text, std::string_view word,
                                              std::string_view replacement) {
    const FoldedText folded = fold(text);
    const auto range = findWord(folded, word);
    if (!range) {
        return std::nullopt;
    }
    UnicodeString result = folded.source;
    result.replaceBetween(range->first, range->second, text::fromUtf8(replacement));
    return text::toUtf8(result);
}

// The text is folded once and reused for every issue.
std::vector<ConfidenceIssue> issuesStillIn(const std::vector<ConfidenceIssue>& issues,
                                           std::string_view text) {
    const FoldedText folded = fold(text);
    std::vector<ConfidenceIssue> kept;
    std::copy_if(issues.begin(), issues.end(), std::back_inserter(kept),
                 [&](const ConfidenceIssue& issue) { return findWord(folded, issue.heard).has_value(); });
    return kept;
}

bool isBlank(std::string_view text) {
    return text::trimWhiteSpace(text::fromUtf8(text)).isEmpty();
}

// The new entry goes to the front; when a 21st would remain, the oldest (last) entry is dropped.
void pushRecent(std::vector<HistoryEntry>& recent, HistoryEntry entry) {
    recent.insert(recent.begin(), std::move(entry));
    if (recent.size() > kRecentLimit) {
        recent.resize(kRecentLimit);
    }
}

// recent is placed before saved, and the sort is stable, so at equal dates the recent copy stays
// first. The loop keeps the first occurrence of each id, which means the newest copy of an id
// hides any older ones.
std::vector<HistoryEntry> timeline(const std::vector<HistoryEntry>& recent,
                                   const std::vector<HistoryEntry>& saved) {
    std::vector<HistoryEntry> all = recent;
    all.insert(all.end(), saved.begin(), saved.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    std::set<std::string> seen;
    std::vector<HistoryEntry> unique;
    for (auto& entry : all) {
        // insert reports false for an id already seen, which skips that entry.
        if (seen.insert(entry.id).second) {
            unique.push_back(std::move(entry));
        }
    }
    return unique;
}

}  // namespace duzuruz::ResultRules
