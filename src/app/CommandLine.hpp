#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// The parsed command line. `usage` means: print the usage text and exit 0.
struct Command {
    enum class Mode { app, transcribe, streamTranscribe, format, transform, insertTest, selfTest, usage };
    Mode mode = Mode::app;
    std::string value;  // the file path or text of the value-taking modes
    std::string locale = "en-US";

    bool operator==(const Command&) const = default;
};

// `arguments` excludes the program path. Options are whole, case-sensitive strings; the argument after a
// value-taking option is its value whatever it looks like; the last mode option wins.
Command parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, twelve lines, each ending in a newline.
std::string_view usageText();

}  // namespace duzuruz
