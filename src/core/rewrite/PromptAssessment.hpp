#pragma once

#include <string>
#include <vector>

namespace duzuruz {

// How well a spoken request works as a prompt, and the text to deliver for it.
struct PromptAssessment {
    std::string original;  // the input without surrounding white space
    std::string improved;  // the text to deliver
    int score = 25;        // 25 to 100 in steps of 5
    std::vector<std::string> suggestions;

    bool operator==(const PromptAssessment&) const = default;
};

}  // namespace duzuruz
