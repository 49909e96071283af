#pragma once

#include <string>
#include <vector>

namespace duzuruz {

// A word of a transcript the user should look at, with up to two suggested replacements.
struct ConfidenceIssue {
    std::string id;     // rank in its list, "-", and the word's merge key: "0-tuesday"
    std::string heard;  // as written in the transcript, without surrounding space and punctuation
    std::vector<std::string> alternatives;  // best first, at most two
    double confidence = 0;                  // the recognizer's, 0 to 1
    bool isCritical = false;                // a number, name, address or the like

    bool operator==(const ConfidenceIssue&) const = default;
};

}  // namespace duzuruz
