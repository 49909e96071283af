/*
 * Keeps the user's learned corrections (a heard phrase, the intended phrase, an id and a count of
 * times seen) and a list of terms in one JSON file under the data directory, and finds new
 * corrections by comparing a transcript with the user's edited version. Every write goes through
 * change, which reads, decodes, modifies and re-encodes the value inside DataFile::update; every
 * read goes through load, which treats an unreadable or malformed file as empty. apply turns the
 * stored corrections into PhraseReplacer rules, and biasTerms merges terms, correction targets,
 * dictionary values and snippet triggers into one list. extractCorrections compares the two texts
 * word by word using a longest-common-subsequence table.
 */
#include "core/userdata/LearnedStore.hpp"

#include "core/storage/DataFile.hpp"
#include "core/storage/Uuid.hpp"
#include "core/text/PhraseReplacer.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/text/Unicode.hpp"
#include "core/userdata/SnippetStore.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <ostream>
#include <set>
#include <unordered_map>

namespace duzuruz::LearnedStore {

using icu::UnicodeString;

namespace {

// Marks a recognizer leaves at the ends of a word run; the run's inner punctuation is kept.
constexpr std::u16string_view kEndMarks = u".,!?;:";

// Beyond this many table cells the diff gives up rather than exhaust memory (about 32 MB, reached only by
// texts of thousands of differing words, which no single fix produces).
constexpr size_t kMaxDiffCells = size_t{16} * 1024 * 1024;

// kLimit corrections and terms of a few words each take well under a megabyte.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} * 1024 * 1024;

DataFile learnedFile(const std::filesystem::path& directory) {
    // The validator accepts only JSON that decode accepts, and the size cap bounds how much is
    // read.
    return DataFile(
        directory / kFileName, [](const nlohmann::json& value) { return decode(value).has_value(); },
        kMaxFileBytes);
}

bool isUsefulMapping(const UnicodeString& heard, const UnicodeString& intended) {
    // A mapping must have at least two grapheme clusters heard, a non-empty target, and more than
    // a difference in case: "cloud flare" to "Cloudflare" qualifies, "bjorn" to "Bjorn" does not,
    // and neither does any one-character heard text.
    return text::graphemeCount(heard) >= 2 && !intended.isEmpty() &&
           text::lowercased(heard) != text::lowercased(intended);
}

UnicodeString trimRun(const UnicodeString& run) {
    // White space is trimmed first so that end marks behind spaces are exposed; " cloud, flare. "
    // becomes "cloud, flare", keeping the inner comma.
    return text::trimCharacters(text::trimWhiteSpace(run), kEndMarks);
}

// Drops the oldest entries beyond the limit.
template <typename T>
void keepNewest(std::vector<T>& list) {
    // Entries are appended at the end, so erasing from the front drops the oldest and leaves the
    // last kLimit.
    if (list.size() > kLimit) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kLimit));
    }
}

// Duplicates are detected by lower-cased comparison and the first spelling stored wins; returning
// false for an empty or already known term lets change skip the save.
bool appendTerm(const UnicodeString& term, LearnedData& data) {
    if (term.isEmpty()) {
        return false;
    }
    const UnicodeString key = text::lowercased(term);
    for (const auto& existing : data.terms) {
        if (text::lowercased(text::fromUtf8(existing)) == key) {
            return false;
        }
    }
    data.terms.push_back(text::toUtf8(term));
    keepNewest(data.terms);
    return true;
}

// Runs `modify` on the current data under the file lock and saves when it reports a change. Write
// failures are logged by the data file and otherwise dropped.
void change(const std::filesystem::path& directory, const std::function<bool(LearnedData&)>& modify) {
    learnedFile(directory).update([&](nlohmann::json& value) {
        // A null value starts from empty data, and so does any value that decode rejects, so a
        // successful change replaces such a value with freshly encoded data.
        LearnedData data = value.is_null() ? LearnedData{} : decode(value).value_or(LearnedData{});
        if (!modify(data)) {
            return false;
        }
        value = encode(data);
        return true;
    });
}

struct Word {
    UnicodeString raw;
    // Words are compared by key rather than by text, so the diff never compares strings.
    int key;  // equal keys, equal numbers
};

// The key is the lower-cased word with its outer punctuation trimmed, so "Bjorn," and "bjorn"
// share one key. Because `keys` is shared by both texts, a word gets the same number in the
// original and the corrected text; each new key takes the current map size as its number. A word
// made only of punctuation gets an empty key, so all such words compare equal.
std::vector<Word> tokenize(const UnicodeString& text, std::unordered_map<std::u16string, int>& keys) {
    std::vector<Word> words;
    for (auto& raw : text::splitAtWhiteSpace(text)) {
        const UnicodeString key = text::trimPunctuation(text::lowercased(raw));
        const auto [it, inserted] =
            keys.try_emplace(std::u16string(key.getBuffer(), static_cast<size_t>(key.length())),
                             static_cast<int>(keys.size()));
        words.push_back({std::move(raw), it->second});
    }
    return words;
}

std::string describe(const std::vector<CorrectionPair>& pairs) {
    std::string out = "[";
    for (size_t k = 0; k < pairs.size(); ++k) {
        out += (k > 0 ? ", " : "");
        out += "(heard: \"" + pairs[k].heard + "\", intended: \"" + pairs[k].intended + "\")";
    }
    return out + "]";
}

}  // namespace

// Decoding is all or nothing: one malformed correction or term rejects the whole value instead of
// being skipped, and an id that Uuid::canonical rejects does the same.
std::optional<LearnedData> decode(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto corrections = value.find("corrections");
    const auto terms = value.find("terms");
    if (corrections == value.end() || terms == value.end() || !corrections->is_array() ||
        !terms->is_array()) {
        return std::nullopt;
    }
    LearnedData data;
    for (const auto& c : *corrections) {
        if (!c.is_object()) {
            return std::nullopt;
        }
        const auto id = c.find("id");
        const auto heard = c.find("heard");
        const auto intended = c.find("intended");
        const auto timesSeen = c.find("timesSeen");
        if (id == c.end() || heard == c.end() || intended == c.end() || timesSeen == c.end() ||
            !id->is_string() || !heard->is_string() || !intended->is_string() ||
            !timesSeen->is_number_integer()) {
            return std::nullopt;
        }
        // nlohmann stores non-negative integers as unsigned, so a count above the int64 maximum is
        // rejected here rather than read into int64_t; negative counts pass.
        if (timesSeen->is_number_unsigned() &&
            timesSeen->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        auto canonicalId = Uuid::canonical(id->get_ref<const std::string&>());
        if (!canonicalId) {
            return std::nullopt;
        }
        data.corrections.push_back({std::move(*canonicalId), heard->get<std::string>(),
                                    intended->get<std::string>(), timesSeen->get<int64_t>()});
    }
    for (const auto& t : *terms) {
        if (!t.is_string()) {
            return std::nullopt;
        }
        data.terms.push_back(t.get<std::string>());
    }
    return data;
}

nlohmann::json encode(const LearnedData& data) {
    nlohmann::json corrections = nlohmann::json::array();
    for (const auto& c : data.corrections) {
        corrections.push_back(
            {{"id", c.id}, {"heard", c.heard}, {"intended", c.intended}, {"timesSeen", c.timesSeen}});
    }
    return {{"corrections", std::move(corrections)}, {"terms", data.terms}};
}

LearnedData load(const std::filesystem::path& directory) {
    const auto read = learnedFile(directory).read();
    // Any state other than Readable, including a missing file, gives empty data.
    if (read.state != DataFile::State::Readable) {
        return {};
    }
    return decode(read.value).value_or(LearnedData{});
}

// The file is read again on every call; rules keep the stored order and are inserted literally, so
// a "$" or "\" in an intended phrase is not read as a template.
std::string apply(std::string_view text, const std::filesystem::path& directory) {
    const LearnedData data = load(directory);
    if (data.corrections.empty()) {
        return std::string(text);
    }
    std::vector<PhraseReplacer::Rule> rules;
    rules.reserve(data.corrections.size());
    for (const auto& c : data.corrections) {
        rules.push_back({text::fromUtf8(c.heard), text::fromUtf8(c.intended)});
    }
    return text::toUtf8(
        PhraseReplacer::applyOnce(std::move(rules), PhraseReplacer::Insert::literally, text::fromUtf8(text)));
}

void addTerm(std::string_view term, const std::filesystem::path& directory) {
    // A blank term returns before change is called, so the file is neither locked nor written.
    const UnicodeString trimmed = text::trimWhiteSpace(text::fromUtf8(term));
    if (trimmed.isEmpty()) {
        return;
    }
    change(directory, [&](LearnedData& data) { return appendTerm(trimmed, data); });
}

void add(std::string_view heard, std::string_view intended, const std::filesystem::path& directory) {
    const UnicodeString heardText = trimRun(text::fromUtf8(heard));
    const UnicodeString intendedText = text::trimWhiteSpace(text::fromUtf8(intended));
    // When the pair is not worth a correction, the intended text is still kept as a term, so
    // add("bjorn", "Bjorn") stores just the term "Bjorn"; an empty target is then dropped by
    // addTerm.
    if (!isUsefulMapping(heardText, intendedText)) {
        addTerm(text::toUtf8(intendedText), directory);
        return;
    }
    const std::string heardUtf8 = text::toUtf8(heardText);
    const std::string intendedUtf8 = text::toUtf8(intendedText);
    const UnicodeString heardKey = text::lowercased(heardText);
    change(directory, [&](LearnedData& data) {
        // Heard text is matched ignoring case but intended text exactly, so "Cloud flare" to
        // "Cloudflare" counts toward a stored "cloud flare" entry, and the stored heard spelling
        // stays as first written.
        auto known = std::find_if(data.corrections.begin(), data.corrections.end(), [&](const auto& c) {
            return c.intended == intendedUtf8 && text::lowercased(text::fromUtf8(c.heard)) == heardKey;
        });
        if (known != data.corrections.end()) {
            if (known->timesSeen < std::numeric_limits<decltype(known->timesSeen)>::max()) {
                ++known->timesSeen;  // a hand-edited file may already hold the largest count
            }
        } else {
            // A counted entry keeps its place in the list, so an often-seen old correction is
            // still dropped once kLimit newer ones follow it.
            data.corrections.push_back({Uuid::make(), heardUtf8, intendedUtf8, 1});
            keepNewest(data.corrections);
        }
        appendTerm(intendedText, data);
        return true;
    });
}

std::vector<std::string> biasTerms(const std::filesystem::path& directory) {
    std::vector<std::string> result;
    std::set<UnicodeString> seen;
    // Candidates are trimmed, need at least two grapheme clusters, and are deduplicated ignoring
    // case, with the first spelling kept. Sources are offered in priority order (terms, correction
    // targets, dictionary values, snippet triggers), so truncating to kLimit drops the later
    // sources first.
    const auto offer = [&](const std::string& candidate) {
        const UnicodeString trimmed = text::trimWhiteSpace(text::fromUtf8(candidate));
        if (text::graphemeCount(trimmed) < 2 || !seen.insert(text::lowercased(trimmed)).second) {
            return;
        }
        result.push_back(text::toUtf8(trimmed));
    };
    const LearnedData data = load(directory);
    for (const auto& term : data.terms) {
        offer(term);
    }
    for (const auto& c : data.corrections) {
        offer(c.intended);
    }
    for (const auto& [heard, value] :
         TextFormatter::loadDictionary(directory / TextFormatter::kDictionaryFileName)) {
        offer(value);
    }
    for (const auto& snippet : SnippetStore::load(directory)) {
        offer(snippet.trigger);
    }
    if (result.size() > kLimit) {
        result.resize(kLimit);
    }
    return result;
}

std::vector<CorrectionPair> extractCorrections(std::string_view original, std::string_view corrected) {
    std::unordered_map<std::u16string, int> keys;
    const std::vector<Word> a = tokenize(text::fromUtf8(original), keys);
    const std::vector<Word> b = tokenize(text::fromUtf8(corrected), keys);
    std::vector<CorrectionPair> pairs;
    // With no words on either side there is nothing to compare.
    if (a.empty() || b.empty()) {
        return pairs;
    }

    // The walk passes a common start without looking at the table, and the table entries behind it depend
    // only on what follows, so the table covers the rest alone.
    size_t start = 0;
    while (start < a.size() && start < b.size() && a[start].key == b[start].key) {
        ++start;
    }
    // When one text is a prefix of the other, the words added or removed at the end are never
    // reported.
    if (start == a.size() || start == b.size()) {
        return pairs;
    }
    const size_t n = a.size() - start;
    const size_t m = b.size() - start;
    // Dividing instead of multiplying avoids overflow. With n = m = 4,095 the test is 4,096 >
    // 4,096, which is false, so 4,096 × 4,096 two-byte cells (32 MB) are allowed.
    if ((n + 1) > kMaxDiffCells / (m + 1)) {
        return pairs;
    }
    // Entries never exceed min(n, m), which the cell limit keeps below 4,097.
    std::vector<uint16_t> table((n + 1) * (m + 1), 0);
    const auto L = [&](size_t i, size_t j) -> uint16_t& { return table[i * (m + 1) + j]; };
    // L(i, j) is the length of the longest common subsequence of the two suffixes starting at i
    // and j; row n and column m stay 0 as borders. Counting down with i-- > 0 keeps the unsigned
    // index from wrapping.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            L(i, j) = a[start + i].key == b[start + j].key ? static_cast<uint16_t>(L(i + 1, j + 1) + 1)
                                                           : std::max(L(i + 1, j), L(i, j + 1));
        }
    }

    size_t i = 0;
    size_t j = 0;
    while (true) {
        while (i < n && j < m && a[start + i].key == b[start + j].key) {
            ++i;
            ++j;
        }
        if (i >= n || j >= m) {
            return pairs;
        }
        std::vector<UnicodeString> removed;
        std::vector<UnicodeString> added;
        // A zero means no word is common to what remains, so the rest of both texts forms one
        // replaced span.
        if (L(i, j) == 0) {
            for (; i < n; ++i) {
                removed.push_back(a[start + i].raw);
            }
            for (; j < m; ++j) {
                added.push_back(b[start + j].raw);
            }
        } else {
            while (i < n && j < m && a[start + i].key != b[start + j].key) {
                // Removing from the original is preferred while that keeps the subsequence as
                // long. For "be yearn tomorrow." against "Bjørn tomorrow.": "be" and then "yearn"
                // are removed (ties of 1 and 1), then L(3,0) = 0 < L(2,1) = 1 adds "Bjørn", and
                // the keys meet at "tomorrow.", which gives ("be yearn", "Bjørn").
                if (L(i + 1, j) >= L(i, j + 1)) {
                    removed.push_back(a[start + i++].raw);
                } else {
                    added.push_back(b[start + j++].raw);
                }
            }
        }
        // Spans with more than four words on either side, and pure insertions or deletions, are
        // skipped as unlikely to be mishearings.
        if (!removed.empty() && removed.size() <= 4 && !added.empty() && added.size() <= 4) {
            const UnicodeString heard = trimRun(text::joined(removed, u" "));
            const UnicodeString intended = trimRun(text::joined(added, u" "));
            if (isUsefulMapping(heard, intended)) {
                pairs.push_back({text::toUtf8(heard), text::toUtf8(intended)});
            }
        }
        // Leaves once the original is used up; an exhausted corrected text is caught at the top of
        // the loop.
        if (i >= n) {
            return pairs;
        }
    }
}

// Runs every case even after a failure; the found pairs must equal the expected ones in order, and
// each case prints one PASS or FAIL line with the pairs it found.
bool runSelfTest(std::ostream& out) {
    struct Case {
        const char* original;
        const char* corrected;
        std::vector<CorrectionPair> expected;
    };
    const Case cases[] = {
        {"I met Bjorn Larsen at the conference.",
         "I met Bjørn Larsen at the conference.",
         {{"Bjorn", "Bjørn"}}},
        {"Send the report to cloud flare today.",
         "Send the report to Cloudflare today.",
         {{"cloud flare", "Cloudflare"}}},
        {"Hello world.", "Hello world.", {}},
        {"Call be yearn tomorrow.", "Call Bjørn tomorrow.", {{"be yearn", "Bjørn"}}},
        {"The invoice total was 42 for Bjorn.", "The invoice total was 42 for Bjørn.", {{"Bjorn", "Bjørn"}}},
    };
    bool allPassed = true;
    for (const auto& c : cases) {
        const auto found = extractCorrections(c.original, c.corrected);
        const bool passed = found == c.expected;
        allPassed = allPassed && passed;
        out << (passed ? "PASS" : "FAIL") << ": diff(\"" << c.original << "\" → \"" << c.corrected
            << "\") = " << describe(found) << '\n';
    }
    return allPassed;
}

}  // namespace duzuruz::LearnedStore
