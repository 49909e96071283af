#include "core/text/PhraseReplacer.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>

namespace duzuruz {

std::vector<PhraseReplacer::Prepared> PhraseReplacer::prepare(std::vector<Rule> rules, Insert insert) {
    std::vector<std::pair<int32_t, Rule>> ranked;
    ranked.reserve(rules.size());
    for (auto& rule : rules) {
        if (text::trimWhiteSpace(rule.phrase).isEmpty()) {
            continue;
        }
        const int32_t length = rule.rankLength ? *rule.rankLength : text::graphemeCount(rule.phrase);
        ranked.emplace_back(length, std::move(rule));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Prepared> prepared;
    prepared.reserve(ranked.size());
    for (auto& [length, rule] : ranked) {
        prepared.push_back({text::caseFolded(rule.phrase), std::move(rule.phrase),
                            insert == Insert::literally ? text::escapedTemplate(rule.replacement)
                                                        : std::move(rule.replacement),
                            nullptr});
    }
    return prepared;
}

std::shared_ptr<const text::Regex> PhraseReplacer::compile(const icu::UnicodeString& phrase) {
    return std::make_shared<const text::Regex>(icu::UnicodeString(u"(?i)\\b") + text::escapedPattern(phrase) +
                                               u"\\b");
}

// A case-insensitive match means equal case foldings, so a phrase whose folding does not occur in the
// text's folding cannot match; most rules are skipped that way without running their pattern.
icu::UnicodeString PhraseReplacer::run(const std::vector<Prepared>& rules, const icu::UnicodeString& text,
                                       const std::function<const text::Regex&(const Prepared&)>& patternOf) {
    icu::UnicodeString result = text;
    icu::UnicodeString folded = text::caseFolded(result);
    for (const auto& rule : rules) {
        if (folded.indexOf(rule.folded) < 0) {
            continue;
        }
        icu::UnicodeString replaced = patternOf(rule).replaceAll(result, rule.replacement);
        if (replaced != result) {
            result = std::move(replaced);
            folded = text::caseFolded(result);
        }
    }
    return result;
}

PhraseReplacer::PhraseReplacer(std::vector<Rule> rules, Insert insert)
    : rules_(prepare(std::move(rules), insert)) {
    for (auto& rule : rules_) {
        rule.pattern = compile(rule.phrase);
    }
}

icu::UnicodeString PhraseReplacer::apply(const icu::UnicodeString& text) const {
    return run(rules_, text, [](const Prepared& rule) -> const text::Regex& { return *rule.pattern; });
}

icu::UnicodeString PhraseReplacer::applyOnce(std::vector<Rule> rules, Insert insert,
                                             const icu::UnicodeString& text) {
    std::shared_ptr<const text::Regex> current;
    return run(prepare(std::move(rules), insert), text, [&](const Prepared& rule) -> const text::Regex& {
        current = compile(rule.phrase);
        return *current;
    });
}

}  // namespace duzuruz
