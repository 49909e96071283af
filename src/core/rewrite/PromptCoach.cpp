/*
 * Grades a spoken request as a prompt with keyword rules and produces the text to deliver,
 * optionally written by the language model. assess does all the rule work on the trimmed,
 * lower-cased text: it sets four flags and from them builds the score, the suggestions and an
 * offline improved text. improve and clean both run assess first and then call acceptedAnswer.
 * acceptedAnswer appends detailLine to the mode's instructions and asks the engine. It rejects an
 * answer that is empty or that MeaningGuard finds has lost a detail, and it also swallows any
 * exception. Prompt mode then falls back to the offline prompt, and clean mode falls back to the
 * trimmed input.
 */
#include "core/rewrite/PromptCoach.hpp"

#include "core/review/MeaningGuard.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/text/Unicode.hpp"

#include <optional>
#include <ostream>
#include <vector>

namespace duzuruz::PromptCoach {

using icu::UnicodeString;

// detailLine is appended right after the final newline, so it becomes the last line of the
// instructions.
const std::string_view kPromptInstructions =
    "Rewrite the user's spoken draft as a strong prompt for ChatGPT.\n"
    "Preserve the user's actual intent, facts, names, language, and constraints.\n"
    "Make the goal explicit and organize only useful context. Remove filler,\n"
    "false starts, repetition, conversational asides, and abandoned thoughts.\n"
    "When the speaker corrects themself, keep the final correction and remove\n"
    "the superseded wording. State the requested output clearly when implied.\n"
    "Do not answer the prompt. Do not invent facts, requirements, or preferences.\n"
    "If a missing detail would materially change the result, tell ChatGPT to ask\n"
    "one concise clarifying question before proceeding.\n"
    "Keep the prompt natural and no longer than necessary.\n";

const std::string_view kCleanInstructions =
    "Turn the user's spoken words into natural written language.\n"
    "Preserve their meaning, voice, level of detail, ordering, decisions,\n"
    "facts, names, constraints, and final self-corrections. Remove filler,\n"
    "false starts, accidental repetition, abandoned wording, and purely\n"
    "conversational asides. Fix grammar and punctuation only where needed.\n"
    "Do not summarize, reorganize, add prompt scaffolding, infer a request,\n"
    "introduce new facts, or answer the user. Keep approximately the same\n"
    "length unless repetition or abandoned speech makes that unnecessary.\n";

namespace {

// Twelve or more words, split at white space, count as enough context.
constexpr size_t kLongRequestWords = 12;

// Whole words of a list, matched in lower-cased text.
class WordList {
  public:
    // Each entry is escaped so it matches literally, and it is bounded by \b; a two-word entry
    // such as "do not" must appear with exactly one space.
    WordList(std::initializer_list<const char16_t*> words) {
        for (const char16_t* word : words) {
            patterns_.emplace_back(UnicodeString(u"\\b") + text::escapedPattern(word) + u"\\b");
        }
    }
    // The entries are lower case, so callers pass lower-cased text.
    bool containsAny(const UnicodeString& lowerCased) const {
        for (const auto& pattern : patterns_) {
            if (pattern.find(lowerCased)) {
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<text::Regex> patterns_;
};

// "should" is in both this list and the constraint list, so one word can raise both flags.
const WordList& goalWords() {
    static const WordList list{u"help",  u"create", u"write", u"explain",   u"compare",    u"analyze",
                               u"plan",  u"review", u"fix",   u"summarize", u"brainstorm", u"find",
                               u"show",  u"tell",   u"what",  u"why",       u"how",        u"when",
                               u"where", u"should", u"can"};
    return list;
}

const WordList& constraintWords() {
    static const WordList list{u"must",    u"should",  u"without",   u"avoid",  u"limit",
                               u"maximum", u"minimum", u"deadline",  u"budget", u"only",
                               u"do not",  u"don't",   u"constraint"};
    return list;
}

const WordList& formatWords() {
    static const WordList list{u"list", u"table",   u"steps",          u"bullet",  u"format",
                               u"json", u"email",   u"draft",          u"summary", u"outline",
                               u"code", u"example", u"recommendation", u"answer"};
    return list;
}

// The model's answer when it may be used: the model is there, answers, and keeps every critical detail.
std::optional<std::string> acceptedAnswer(const std::string& original, std::string_view modeInstructions,
                                          const RewriteEngine& engine) {
    // A note means the model cannot be used now, so no request is made at all.
    try {
        if (engine.availabilityNote()) {
            return std::nullopt;
        }
        std::string instructions(modeInstructions);
        instructions += detailLine(original);
        std::string answer = engine.rewrite(original, instructions);
        // An answer that dropped an amount, a name or a negation from the original is thrown away,
        // not shown.
        if (answer.empty() || !MeaningGuard::missingDetails(original, answer).empty()) {
            return std::nullopt;
        }
        return answer;
    } catch (...) {
        // Model failures are never shown; the deterministic text stands in.
        return std::nullopt;
    }
}

}  // namespace

// Details are joined with " | " in protectedDetails order: for the José example, "$1,250 | Tuesday
// | José | Alvarez".
std::string detailLine(const std::string& original) {
    const auto details = MeaningGuard::protectedDetails(original);
    if (details.empty()) {
        return "No critical literal details were detected.";
    }
    std::string line = "Preserve these critical details exactly: ";
    for (size_t k = 0; k < details.size(); ++k) {
        line += (k > 0 ? " | " : "") + details[k];
    }
    return line;
}

PromptAssessment assess(std::string_view text) {
    // Trimmed once here; original in the result and every later check use this trimmed text.
    const UnicodeString original = text::trimWhiteSpace(text::fromUtf8(text));
    const UnicodeString lower = text::lowercased(original);
    const bool isLong = text::splitAtWhiteSpace(original).size() >= kLongRequestWords;
    // A question mark anywhere counts as a goal, even with none of the goal words present.
    const bool hasGoal = goalWords().containsAny(lower) || original.indexOf(u'?') >= 0;
    const bool hasConstraints = constraintWords().containsAny(lower);
    const bool hasFormat = formatWords().containsAny(lower);

    PromptAssessment assessment;
    assessment.original = text::toUtf8(original);
    assessment.score =
        25 + (hasGoal ? 30 : 0) + (isLong ? 20 : 0) + (hasConstraints ? 15 : 0) + (hasFormat ? 10 : 0);
    if (!hasGoal) {
        assessment.suggestions.emplace_back("State the specific outcome you want.");
    }
    if (!isLong) {
        assessment.suggestions.emplace_back("Add the context ChatGPT needs to make a good decision.");
    }
    if (!hasConstraints) {
        assessment.suggestions.emplace_back("Mention any limits, priorities, or things to avoid.");
    }
    if (!hasFormat) {
        assessment.suggestions.emplace_back("Say what the answer should look like.");
    }

    std::string improved = assessment.original;
    // improved is empty only when the trimmed input is empty, and then no scaffolding is added.
    if (!hasGoal && !improved.empty()) {
        improved = "Please help me with the following:\n\n" + improved;
    }
    if (!hasFormat && !improved.empty()) {
        improved += "\n\nReturn a clear, actionable response.";
    }
    // This line follows with a single newline, either after the format line or right after the
    // text when that line was not added.
    if (!isLong && !improved.empty()) {
        improved +=
            "\nIf a missing detail would materially change the answer, ask me one concise clarifying "
            "question first.";
    }
    assessment.improved = std::move(improved);
    return assessment;
}

PromptAssessment improve(std::string_view text, const RewriteEngine& engine) {
    PromptAssessment base = assess(text);
    // Empty input returns before the engine is asked anything.
    if (base.original.empty()) {
        return base;
    }
    if (auto answer = acceptedAnswer(base.original, kPromptInstructions, engine)) {
        base.improved = std::move(*answer);
    }
    return base;
}

PromptAssessment clean(std::string_view text, const RewriteEngine& engine) {
    PromptAssessment base = assess(text);
    if (base.original.empty()) {
        return base;
    }
    // Unlike improve, the fallback is the trimmed input itself, not the offline structured prompt.
    base.improved = acceptedAnswer(base.original, kCleanInstructions, engine).value_or(base.original);
    return base;
}

// The strong request is long, has a goal and asks for a list, so it scores 85, against 55 for the
// weak one. Its only suggestion is the one about limits.
bool runSelfTest(std::ostream& out) {
    const PromptAssessment weak = assess("I need help with my launch");
    const PromptAssessment strong = assess(
        "Create a five-step launch plan for a Mac app. Keep it under 500 words and return a numbered list.");
    const bool passed = !weak.suggestions.empty() && weak.score < strong.score &&
                        strong.suggestions.size() < weak.suggestions.size();
    out << (passed ? "PASS" : "FAIL") << ": prompt assessment\n";
    return passed;
}

}  // namespace duzuruz::PromptCoach
