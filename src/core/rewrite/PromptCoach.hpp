#pragma once

#include "core/rewrite/PromptAssessment.hpp"

#include <iosfwd>
#include <string>
#include <string_view>

namespace duzuruz {

class RewriteEngine;

// Grades a formatted transcript as a prompt and renders the clean and prompt output modes. The model
// renderings block while the engine works (run them off the interface thread) and never fail: a missing
// model, an error, an empty answer or one that lost a critical detail falls back to deterministic text.
namespace PromptCoach {

extern const std::string_view kPromptInstructions;
extern const std::string_view kCleanInstructions;

// Rule-based: needs nothing but the text. Its `improved` is an offline structured prompt.
PromptAssessment assess(std::string_view text);

// Prompt mode: the model's prompt, else the offline structured prompt.
PromptAssessment improve(std::string_view text, const RewriteEngine& engine);

// Clean mode: the model's tightened wording, else the input itself.
PromptAssessment clean(std::string_view text, const RewriteEngine& engine);

// The line that tells the model which details to keep.
std::string detailLine(const std::string& original);

// Prints one line; true when a weak request grades below a strong one.
bool runSelfTest(std::ostream& out);

}  // namespace PromptCoach
}  // namespace duzuruz
