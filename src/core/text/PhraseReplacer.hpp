#pragma once

#include <unicode/unistr.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace duzuruz {

namespace text {
class Regex;
}

// Whole-word phrase replacement that ignores letter case: "(?i)\b" + the phrase matched literally + "\b",
// every match replaced. Longer phrases go first, so a phrase wins over a shorter one inside it; equal
// lengths keep the order given. Each rule works on the output of the previous one. Immutable.
class PhraseReplacer {
  public:
    enum class Insert { literally, asTemplate };
    struct Rule {
        icu::UnicodeString phrase;
        icu::UnicodeString replacement;
        // The length in characters that ranks the rule; the phrase's own when absent.
        std::optional<int32_t> rankLength = std::nullopt;
    };

    PhraseReplacer() = default;
    // A phrase of nothing but white space would match at every word boundary; such rules are dropped.
    PhraseReplacer(std::vector<Rule> rules, Insert insert);

    icu::UnicodeString apply(const icu::UnicodeString& text) const;
    bool empty() const { return rules_.empty(); }

    // The same for rules used once: only the phrases that can occur in the text are compiled.
    static icu::UnicodeString applyOnce(std::vector<Rule> rules, Insert insert,
                                        const icu::UnicodeString& text);

  private:
    struct Prepared {
        icu::UnicodeString folded;       // the phrase case-folded, to skip texts that cannot match
        icu::UnicodeString phrase;       // as given
        icu::UnicodeString replacement;  // an ICU template
        std::shared_ptr<const text::Regex> pattern;
    };
    static std::vector<Prepared> prepare(std::vector<Rule> rules, Insert insert);
    static std::shared_ptr<const text::Regex> compile(const icu::UnicodeString& phrase);
    static icu::UnicodeString run(const std::vector<Prepared>& rules, const icu::UnicodeString& text,
                                  const std::function<const text::Regex&(const Prepared&)>& patternOf);

    std::vector<Prepared> rules_;
};

}  // namespace duzuruz
