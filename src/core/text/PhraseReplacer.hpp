#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace duzuruz {

// Whole-word phrase replacement that ignores letter case: "(?i)\b" + the phrase matched literally + "\b",
// every match replaced. Longer phrases go first, so a phrase wins over a shorter one inside it; equal
// lengths keep the order given. Each rule works on the output of the previous one. Immutable; copies share
// their rules.
//
// Rules are kept as plain text, indexed by their case folding, and a pattern is compiled only for a rule
// whose folded phrase occurs in the folded text at hand: a personal dictionary of a million entries costs
// memory in proportion to its text, where a compiled pattern per entry cost some 70 times its size.
class PhraseReplacer {
    struct Table;

  public:
    enum class Insert { literally, asTemplate };
    struct Rule {
        icu::UnicodeString phrase;
        icu::UnicodeString replacement;
        // The length in characters that ranks the rule; the phrase's own when absent.
        std::optional<int32_t> rankLength = std::nullopt;
    };

    // Takes rules one at a time, so a large rule set is never held twice while it is built.
    class Builder {
      public:
        explicit Builder(Insert insert);
        ~Builder();
        Builder(Builder&&) noexcept;
        Builder& operator=(Builder&&) noexcept;

        // A phrase of nothing but white space would match at every word boundary; such rules are dropped.
        void add(const icu::UnicodeString& phrase, const icu::UnicodeString& replacement,
                 std::optional<int32_t> rankLength = std::nullopt);
        void reserve(size_t rules);
        PhraseReplacer build() &&;

      private:
        std::unique_ptr<Table> table_;
        std::vector<int32_t> ranks_;
    };

    PhraseReplacer() = default;
    PhraseReplacer(std::vector<Rule> rules, Insert insert);

    icu::UnicodeString apply(const icu::UnicodeString& text) const;
    bool empty() const;

    // The same for rules used once.
    static icu::UnicodeString applyOnce(std::vector<Rule> rules, Insert insert,
                                        const icu::UnicodeString& text);

  private:
    explicit PhraseReplacer(std::shared_ptr<const Table> table) : table_(std::move(table)) {}

    std::shared_ptr<const Table> table_;
};

}  // namespace duzuruz
