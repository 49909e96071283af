#pragma once

#include "core/history/HistoryEntry.hpp"
#include "core/review/ConfidenceIssue.hpp"
#include "core/settings/OutputMode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// The decisions a finished dictation goes through, free of any service: how it is delivered, which review
// items still apply, and how the run's results are kept.
namespace ResultRules {

inline constexpr size_t kRecentLimit = 20;

inline constexpr std::string_view kInsertedStatus = "Inserted";
inline constexpr std::string_view kCopiedStatus = "Copied \u00b7 Ctrl+V to paste";

enum class DeliveryAction { insert, copy, none };

struct Delivery {
    DeliveryAction action = DeliveryAction::none;
    std::string hudStatus;  // empty for insert: the insertion's outcome decides it

    bool operator==(const Delivery&) const = default;
};

// "one detail", "2 details"
std::string countText(size_t count);

// Never inserts while review items remain: the user confirms the flagged words first.
Delivery decideDelivery(bool autoPaste, bool autoCopy, size_t reviewItems, OutputMode mode);

// Whole-word occurrence, comparing after case and diacritic folding, so a flagged "cat" is not found
// inside "concatenate".
bool containsWord(std::string_view text, std::string_view word);

// `text` with the first whole-word occurrence of `word` (as containsWord finds it) replaced by
// `replacement`; absent when there is none.
std::optional<std::string> replacingFirstWord(std::string_view text, std::string_view word,
                                              std::string_view replacement);

// The issues whose heard word still occurs in `text`, in their order.
std::vector<ConfidenceIssue> issuesStillIn(const std::vector<ConfidenceIssue>& issues, std::string_view text);

// True for text with nothing but white space.
bool isBlank(std::string_view text);

// Newest first, at most kRecentLimit.
void pushRecent(std::vector<HistoryEntry>& recent, HistoryEntry entry);

// The run's results and the saved history as one list, newest first, each id once (the run's copy wins
// at equal dates).
std::vector<HistoryEntry> timeline(const std::vector<HistoryEntry>& recent,
                                   const std::vector<HistoryEntry>& saved);

}  // namespace ResultRules
}  // namespace duzuruz
