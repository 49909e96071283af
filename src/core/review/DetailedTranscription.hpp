#pragma once

#include "core/review/ConfidenceIssue.hpp"

#include <string>
#include <vector>

namespace duzuruz {

// A transcript with the words to review, at most three, in review order.
struct DetailedTranscription {
    std::string text;
    std::vector<ConfidenceIssue> confidenceIssues;

    bool operator==(const DetailedTranscription&) const = default;
};

}  // namespace duzuruz
