#include "core/text/PhraseReplacer.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace duzuruz {

namespace {

constexpr uint64_t kHashBase = 0x9E3779B97F4A7C15ull;

// Spreads a polynomial hash over the top bits, which choose the bucket.
uint64_t mixed(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

uint64_t hashOf(const char16_t* units, int32_t length) {
    uint64_t h = 0;
    for (int32_t i = 0; i < length; ++i) {
        h = h * kHashBase + static_cast<uint64_t>(units[i]) + 1;
    }
    return mixed(h);
}

}  // namespace

struct PhraseReplacer::Table {
    struct Entry {
        uint32_t block;   // in `blocks`
        uint32_t offset;  // the phrase, then its replacement
        int32_t phraseLength;
        int32_t replacementLength;
    };
    // The text lives in blocks that are filled and never moved, so a large rule set is not copied (and
    // briefly held twice) each time its text outgrows a buffer.
    static constexpr size_t kBlockLength = size_t{1} << 16;

    Insert insert = Insert::literally;
    std::vector<std::u16string> blocks;
    std::vector<Entry> entries;  // in rank order once built
    // The folded phrases' hashes, ascending, with the rule of each; `buckets[b]` is the first key whose
    // top bits are b, so a lookup reads one or two keys.
    std::vector<uint64_t> keys;
    std::vector<uint32_t> keyRules;
    std::vector<uint32_t> buckets;
    int bucketShift = 63;
    std::vector<int32_t> foldedLengths;  // every length of a folded phrase, ascending

    // Read-only aliases of the stored text.
    icu::UnicodeString phrase(uint32_t rule) const {
        const Entry& e = entries[rule];
        return icu::UnicodeString(false, blocks[e.block].data() + e.offset, e.phraseLength);
    }
    icu::UnicodeString replacement(uint32_t rule) const {
        const Entry& e = entries[rule];
        return icu::UnicodeString(false, blocks[e.block].data() + e.offset + e.phraseLength,
                                  e.replacementLength);
    }

    void append(const icu::UnicodeString& phrase, const icu::UnicodeString& replacement) {
        const size_t length =
            static_cast<size_t>(phrase.length()) + static_cast<size_t>(replacement.length());
        if (blocks.empty() || blocks.back().size() + length > blocks.back().capacity()) {
            blocks.emplace_back().reserve(std::max(kBlockLength, length));
        }
        std::u16string& block = blocks.back();
        entries.push_back({static_cast<uint32_t>(blocks.size() - 1), static_cast<uint32_t>(block.size()),
                           phrase.length(), replacement.length()});
        block.append(phrase.getBuffer(), static_cast<size_t>(phrase.length()));
        block.append(replacement.getBuffer(), static_cast<size_t>(replacement.length()));
    }

    // The rules from `first` on whose folded phrase occurs in `folded`, ascending: exactly those a
    // case-insensitive match is possible for, since such a match means equal case foldings.
    std::vector<uint32_t> candidates(const icu::UnicodeString& folded, uint32_t first) const {
        const int32_t length = folded.length();
        const char16_t* units = folded.getBuffer();
        std::vector<uint64_t> prefix(static_cast<size_t>(length) + 1, 0);
        std::vector<uint64_t> power(static_cast<size_t>(length) + 1, 1);
        for (int32_t i = 0; i < length; ++i) {
            prefix[i + 1] = prefix[i] * kHashBase + static_cast<uint64_t>(units[i]) + 1;
            power[i + 1] = power[i] * kHashBase;
        }
        std::vector<uint32_t> found;
        for (int32_t start = 0; start < length; ++start) {
            for (const int32_t n : foldedLengths) {
                if (n > length - start) {
                    break;
                }
                const uint64_t key = mixed(prefix[start + n] - prefix[start] * power[n]);
                const uint64_t bucket = key >> bucketShift;
                for (uint32_t k = buckets[bucket]; k < buckets[bucket + 1] && keys[k] <= key; ++k) {
                    if (keys[k] == key && keyRules[k] >= first) {
                        found.push_back(keyRules[k]);
                    }
                }
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        // A hash can collide; the folded phrase itself decides.
        std::erase_if(found,
                      [&](uint32_t rule) { return folded.indexOf(text::caseFolded(phrase(rule))) < 0; });
        return found;
    }
};

PhraseReplacer::Builder::Builder(Insert insert) : table_(std::make_unique<Table>()) {
    table_->insert = insert;
}
PhraseReplacer::Builder::~Builder() = default;

PhraseReplacer::Builder::Builder(Builder&&) noexcept = default;
PhraseReplacer::Builder& PhraseReplacer::Builder::operator=(Builder&&) noexcept = default;

void PhraseReplacer::Builder::reserve(size_t rules) {
    table_->entries.reserve(rules);
    table_->keys.reserve(rules);
    table_->foldedLengths.reserve(rules);
    ranks_.reserve(rules);
}

void PhraseReplacer::Builder::add(const icu::UnicodeString& phrase, const icu::UnicodeString& replacement,
                                  std::optional<int32_t> rankLength) {
    if (text::trimWhiteSpace(phrase).isEmpty()) {
        return;
    }
    if (table_->entries.size() >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("too many phrase replacement rules");
    }
    Table& t = *table_;
    t.append(phrase, replacement);
    ranks_.push_back(rankLength ? *rankLength : text::graphemeCount(phrase));
    const icu::UnicodeString folded = text::caseFolded(phrase);
    t.keys.push_back(hashOf(folded.getBuffer(), folded.length()));
    t.foldedLengths.push_back(folded.length());
}

PhraseReplacer PhraseReplacer::Builder::build() && {
    Table& t = *table_;
    const size_t count = t.entries.size();
    if (count == 0) {
        return PhraseReplacer();
    }
    t.blocks.back().shrink_to_fit();
    std::sort(t.foldedLengths.begin(), t.foldedLengths.end());
    t.foldedLengths.erase(std::unique(t.foldedLengths.begin(), t.foldedLengths.end()), t.foldedLengths.end());
    t.foldedLengths.shrink_to_fit();

    // Each step frees what the previous one needed before the next allocates, to keep the peak low.
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return ranks_[a] > ranks_[b]; });
    ranks_ = {};
    std::vector<uint64_t> keyOfRule(count);
    {
        std::vector<Table::Entry> ranked;
        ranked.reserve(count);
        for (uint32_t rule = 0; rule < count; ++rule) {
            ranked.push_back(t.entries[order[rule]]);
            keyOfRule[rule] = t.keys[order[rule]];
        }
        t.entries = std::move(ranked);
    }
    order = {};
    t.keys = {};

    t.keyRules.resize(count);
    std::iota(t.keyRules.begin(), t.keyRules.end(), 0u);
    std::sort(t.keyRules.begin(), t.keyRules.end(), [&](uint32_t a, uint32_t b) {
        return keyOfRule[a] != keyOfRule[b] ? keyOfRule[a] < keyOfRule[b] : a < b;
    });
    t.keys.reserve(count);
    for (const uint32_t rule : t.keyRules) {
        t.keys.push_back(keyOfRule[rule]);
    }
    keyOfRule = {};

    const int bits = std::max(1, static_cast<int>(std::bit_width(count)) - 1);
    t.bucketShift = 64 - bits;
    t.buckets.assign((size_t{1} << bits) + 1, 0);
    size_t k = 0;
    for (size_t bucket = 0; bucket < t.buckets.size(); ++bucket) {
        while (k < count && (t.keys[k] >> t.bucketShift) < bucket) {
            ++k;
        }
        t.buckets[bucket] = static_cast<uint32_t>(k);
    }

    return PhraseReplacer(std::shared_ptr<const Table>(std::move(table_)));
}

PhraseReplacer::PhraseReplacer(std::vector<Rule> rules, Insert insert) {
    Builder builder(insert);
    for (const auto& rule : rules) {
        builder.add(rule.phrase, rule.replacement, rule.rankLength);
    }
    *this = std::move(builder).build();
}

bool PhraseReplacer::empty() const {
    return !table_;
}

// Only the rules that can match are run, in rank order, each on the result so far; a change can make
// later rules match, so their candidates are looked up again in the new text.
icu::UnicodeString PhraseReplacer::apply(const icu::UnicodeString& text) const {
    if (!table_) {
        return text;
    }
    const Table& t = *table_;
    icu::UnicodeString result = text;
    std::vector<uint32_t> pending = t.candidates(text::caseFolded(result), 0);
    for (size_t next = 0; next < pending.size();) {
        const uint32_t rule = pending[next++];
        const text::Regex pattern(icu::UnicodeString(u"(?i)\\b") + text::escapedPattern(t.phrase(rule)) +
                                  u"\\b");
        const icu::UnicodeString replacement = t.replacement(rule);
        icu::UnicodeString replaced = pattern.replaceAll(
            result, t.insert == Insert::literally ? text::escapedTemplate(replacement) : replacement);
        if (replaced != result) {
            result = std::move(replaced);
            pending = t.candidates(text::caseFolded(result), rule + 1);
            next = 0;
        }
    }
    return result;
}

icu::UnicodeString PhraseReplacer::applyOnce(std::vector<Rule> rules, Insert insert,
                                             const icu::UnicodeString& text) {
    return PhraseReplacer(std::move(rules), insert).apply(text);
}

}  // namespace duzuruz
