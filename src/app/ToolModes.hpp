#pragma once

#include "app/CommandLine.hpp"

#include <iosfwd>

namespace duzuruz {

// The one-shot command-line modes. Each returns the process exit status; results go to `out`, failures and
// progress to `err`.

// Prints the clean base text of `command.value`.
int runFormat(const Command& command, std::ostream& out);
// Recognises the audio file `command.value`: the raw and formatted text, then a line per word to review.
int runTranscribe(const Command& command, std::ostream& out, std::ostream& err);
// Recognises the audio file as the live path does, with each partial result on `err`.
int runStreamTranscribe(const Command& command, std::ostream& out, std::ostream& err);
// Polishes `command.value` through the configured local model server.
int runTransform(const Command& command, std::ostream& out, std::ostream& err);
// Delivers `command.value` into the frontmost application's focused field as a dictation would.
int runInsertTest(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace duzuruz
