#pragma once

#include "core/review/ConfidenceIssue.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// One run of a recognizer result: its characters and, when the recognizer gave one, its confidence (0 to 1).
struct TranscriptRun {
    std::string text;
    std::optional<double> confidence;
};

// Finds the few uncertain words of a transcript worth reviewing, weighting critical ones (numbers, names,
// addresses) more, and offers alternatives from the recognizer's other transcriptions. Pure functions.
namespace ConfidenceLens {

inline constexpr double kFlagThreshold = 0.72;
inline constexpr double kCriticalFlagThreshold = 0.88;
inline constexpr double kCriticalWeight = 0.24;
inline constexpr size_t kMaxItems = 3;
inline constexpr size_t kMaxAlternatives = 2;
inline constexpr size_t kMaxUncorrectedSpanWords = 4;

// The review items of one result (its runs, in order; the result text is their concatenation) given the
// recognizer's alternative transcriptions of the whole result. At most kMaxItems, most urgent first.
// With KIVO_DEBUG_CONFIDENCE=1 in the environment, writes one "CONFIDENCE: " line per scored run to
// standard error.
std::vector<ConfidenceIssue> candidates(const std::vector<TranscriptRun>& runs,
                                        const std::vector<std::string>& alternatives);

// The items of several results ranked together: the same word collapses into one item.
std::vector<ConfidenceIssue> merge(const std::vector<std::vector<ConfidenceIssue>>& lists);

// Whether `word` carries critical content: an acronym, a digit, an address or link, a long token, or a
// capital that the start of `text` does not explain.
bool isCritical(const std::string& word, const std::string& text);

// Both forms trim space and punctuation at the ends, lower-case and join the words with single spaces.
// The case key folds letter case only; the merge key also drops diacritics.
std::string caseKey(const std::string& text);
std::string mergeKey(const std::string& text);

// Prints one line; true when the worked example ranks and merges as it should.
bool runSelfTest(std::ostream& out);

}  // namespace ConfidenceLens
}  // namespace duzuruz
