/*
 * Splits a dictation history into sessions and titles each one. projects sorts the entries newest
 * first and walks them once. Each entry is compared with the oldest member of the latest group: a
 * short gap joins it, a long gap starts a new group, and a gap in between joins only when the
 * entry's keywords overlap the group's keyword union. belongs makes the same decision for one
 * entry against a given group but rebuilds that union on every call. entryTitle names each group
 * from its newest entry's rendered text.
 */
#include "core/history/HistoryOrganizer.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace duzuruz {

using icu::UnicodeString;

double HistoryProject::newestDate() const {
    // Entries are kept newest first, so the front holds the newest date; the lowest double
    // compares below every real date.
    return entries.empty() ? std::numeric_limits<double>::lowest() : entries.front().date;
}

namespace HistoryOrganizer {

namespace {

// Gaps in seconds: up to 720 (12 minutes) joins, above 5400 (90 minutes) never joins, and the band
// between needs shared keywords.
constexpr double kSameSessionSeconds = 720;
constexpr double kRelatedSessionSeconds = 5400;
// The smallest share of shared keywords, measured against the smaller of the two keyword sets; see
// sharesSubject.
constexpr double kSharedKeywordShare = 0.28;

constexpr std::array<std::string_view, 47> kStopWords = {
    "about", "after", "again", "also", "and",    "are",    "because", "been", "before", "being",
    "but",   "can",   "could", "does", "for",    "from",   "have",    "how",  "into",   "just",
    "like",  "make",  "more",  "need", "please", "should", "some",    "that", "the",    "their",
    "then",  "there", "these", "they", "this",   "those",  "through", "want", "what",   "when",
    "where", "which", "while", "with", "would",  "you",    "your"};
// binary_search in isStopWord needs the table in ascending order, so a word added out of place
// fails the build here.
static_assert(std::is_sorted(kStopWords.begin(), kStopWords.end()));

bool isStopWord(std::string_view word) {
    return std::binary_search(kStopWords.begin(), kStopWords.end(), word);
}

enum class ByTime { joins, apart, compareSubjects };

// `gap`: seconds from the entry to the group's oldest entry.
ByTime byTime(double gap) {
    // Example: a gap of 600 joins, 1800 goes to the keyword test, and 6000 is apart. Exactly 720
    // still joins, and exactly 5400 still compares subjects.
    if (gap <= kSameSessionSeconds) {
        return ByTime::joins;
    }
    return gap > kRelatedSessionSeconds ? ByTime::apart : ByTime::compareSubjects;
}

bool sharesSubject(const std::set<std::string>& entryKeywords, const std::set<std::string>& groupKeywords) {
    if (entryKeywords.empty() || groupKeywords.empty()) {
        return false;
    }
    size_t shared = 0;
    for (const auto& word : entryKeywords) {
        shared += groupKeywords.count(word);
    }
    // Two shared words are always required, so one common word never links sessions, however small
    // the sets are.
    if (shared < 2) {
        return false;
    }
    const size_t smaller = std::min(entryKeywords.size(), groupKeywords.size());
    // With 5 entry keywords, 40 group keywords and 2 shared, the share is 2 / 5 = 0.4 and passes;
    // with 10 entry keywords the same 2 give 0.2 and fail.
    return static_cast<double>(shared) / static_cast<double>(smaller) >= kSharedKeywordShare;
}

}  // namespace

std::set<std::string> keywords(const HistoryEntry& entry) {
    // Both texts are searched together; the space keeps the last word of one from fusing with the
    // first word of the other.
    const UnicodeString joined =
        text::lowercased(text::fromUtf8(entry.transcript + " " + entry.renderedText));
    std::set<std::string> found;
    int32_t start = 0;
    // Steps by code point and runs once more at i == length, so the final word is flushed like one
    // ended by a separator.
    for (int32_t i = 0; i <= joined.length(); i = joined.moveIndex32(i, 1)) {
        if (i < joined.length() && text::isAlphanumeric(joined.char32At(i))) {
            continue;
        }
        // i > start skips empty pieces between adjacent separators. The length test counts
        // graphemes, so "été" qualifies with three.
        if (i > start) {
            const UnicodeString piece(joined, start, i - start);
            if (text::graphemeCount(piece) >= 3) {
                std::string word = text::toUtf8(piece);
                if (!isStopWord(word)) {
                    found.insert(std::move(word));
                }
            }
        }
        if (i == joined.length()) {
            break;
        }
        start = joined.moveIndex32(i, 1);
    }
    return found;
}

bool belongs(const HistoryEntry& entry, const std::vector<HistoryEntry>& group) {
    if (group.empty()) {
        return false;
    }
    // group.back() is the oldest member, so the gap runs from the session's start, not from its
    // newest entry.
    switch (byTime(group.back().date - entry.date)) {
        case ByTime::joins:
            return true;
        case ByTime::apart:
            return false;
        case ByTime::compareSubjects:
            break;
    }
    // Unlike projects, this recomputes every member's keywords on each call.
    std::set<std::string> groupKeywords;
    for (const auto& member : group) {
        groupKeywords.merge(keywords(member));
    }
    return sharesSubject(keywords(entry), groupKeywords);
}

std::vector<HistoryProject> projects(std::vector<HistoryEntry> entries) {
    // Newest first; the sort is stable, so entries with equal dates keep their input order, which
    // decides which of them names the group.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
    std::vector<HistoryProject> result;
    // Keywords cost more than everything else here, and only entries in the middle time band need them:
    // the newest group's union is built on first need and then grows with the group.
    std::set<std::string> groupKeywords;
    // The number of the latest group's members, counted from its front, already merged into
    // groupKeywords. Entries that joined by time alone are merged only when a later entry needs
    // the keyword test.
    size_t membersInKeywords = 0;
    for (auto& entry : entries) {
        bool joins = false;
        std::optional<std::set<std::string>> entryKeywords;
        if (!result.empty()) {
            const auto& group = result.back().entries;
            // Entries arrive newest first, so group.back() is the group's oldest member and the
            // gap is never negative.
            switch (byTime(group.back().date - entry.date)) {
                case ByTime::joins:
                    joins = true;
                    break;
                case ByTime::apart:
                    break;
                case ByTime::compareSubjects:
                    for (; membersInKeywords < group.size(); ++membersInKeywords) {
                        groupKeywords.merge(keywords(group[membersInKeywords]));
                    }
                    entryKeywords = keywords(entry);
                    joins = sharesSubject(*entryKeywords, groupKeywords);
                    break;
            }
        }
        if (!joins) {
            // The group's id and title come from this entry, which is its newest because entries
            // are visited newest first.
            result.push_back({entry.id, entryTitle(entry), {}});
            groupKeywords.clear();
            membersInKeywords = 0;
        }
        auto& group = result.back().entries;
        // The entry's keywords are added only when the union is complete up to it; otherwise the
        // catch-up loop merges them later. In a freshly started group the counter is 0 and the
        // group is empty, so keywords from a failed subject test seed the new union.
        if (entryKeywords && membersInKeywords == group.size()) {
            groupKeywords.merge(*entryKeywords);
            ++membersInKeywords;
        }
        group.push_back(std::move(entry));
    }
    return result;
}

std::string entryTitle(const HistoryEntry& entry) {
    static const UnicodeString kUntitled(u"Untitled recording");
    UnicodeString t = text::fromUtf8(entry.renderedText);
    t.findAndReplace(u"\n", u" ");
    // Splitting and rejoining collapses each whitespace run to one space.
    t = text::trimWhiteSpace(text::joined(text::splitAtWhiteSpace(t), u" "));
    if (t.isEmpty()) {
        return text::toUtf8(kUntitled);
    }

    // Only the first opener that matches is dropped, and only when a space follows it, so "create
    // another" stays while "create a plan" loses "create a".
    static constexpr std::array<std::u16string_view, 11> kOpeners = {
        u"please help me", u"can you please", u"could you please", u"i would like to",
        u"i'd like to",    u"please create",  u"please write",     u"create a",
        u"create an",      u"write a",        u"write an"};
    const UnicodeString lower = text::lowercased(t);
    for (const auto opener : kOpeners) {
        const UnicodeString prefix = UnicodeString(opener.data(), static_cast<int32_t>(opener.size())) + u" ";
        if (lower.startsWith(prefix)) {
            t = text::trimWhiteSpace(
                UnicodeString(t, text::graphemeOffset(t, static_cast<int32_t>(opener.size()))));
            break;
        }
    }

    // The first sentence: the first non-empty piece between ".", "!" and "?".
    int32_t start = 0;
    while (start < t.length()) {
        int32_t end = start;
        // Pieces are tried in turn, so "...Done. Next" skips the three empty pieces and keeps
        // "Done". If every piece is empty, the text stays as it is and the punctuation trim below
        // leaves nothing, which gives the untitled text.
        while (end < t.length() && t[end] != u'.' && t[end] != u'!' && t[end] != u'?') {
            ++end;
        }
        if (end > start) {
            t = UnicodeString(t, start, end - start);
            break;
        }
        start = end + 1;
    }

    auto firstWords = text::splitAtWhiteSpace(t);
    if (firstWords.size() > 7) {
        firstWords.resize(7);
    }
    t = text::trimPunctuation(text::joined(firstWords, u" "));
    if (t.isEmpty()) {
        return text::toUtf8(kUntitled);
    }
    const int32_t firstLimit = text::graphemeOffset(t, 1);
    // Only the first grapheme is uppercased, and the rest keeps its case; the example ends as "Fix
    // the login page".
    return text::toUtf8(text::uppercased(UnicodeString(t, 0, firstLimit)) + UnicodeString(t, firstLimit));
}

}  // namespace HistoryOrganizer
}  // namespace duzuruz
