/*
 * Turns the program's argument list into one Command and holds the usage text. parseCommandLine
 * reads the arguments left to right and asks valueTakingMode which options take the next argument
 * as their value. An unknown argument, or a value-taking option with nothing after it, makes the
 * whole result usage, keeping only the locale read so far.
 */
#include "app/CommandLine.hpp"

#include <optional>

namespace duzuruz {

namespace {

// Maps only the options whose next argument is their value to a mode. The caller handles
// --selftest and --locale, and anything else gives nullopt.
std::optional<Command::Mode> valueTakingMode(std::string_view option) {
    if (option == "--transcribe")
        return Command::Mode::transcribe;
    if (option == "--stream-transcribe")
        return Command::Mode::streamTranscribe;
    if (option == "--format")
        return Command::Mode::format;
    if (option == "--transform")
        return Command::Mode::transform;
    if (option == "--insert-test")
        return Command::Mode::insertTest;
    return std::nullopt;
}

}  // namespace

Command parseCommandLine(const std::vector<std::string>& arguments) {
    Command command;
    // The index moves by one or two, so a value is never read as an option: ["--format",
    // "--selftest"] formats the text "--selftest".
    for (size_t index = 0; index < arguments.size();) {
        const std::string& argument = arguments[index];
        const bool last = index + 1 == arguments.size();
        if (const auto mode = valueTakingMode(argument)) {
            if (last) {
                return Command{Command::Mode::usage, {}, command.locale};
            }
            command.mode = *mode;
            command.value = arguments[index + 1];
            index += 2;
        } else if (argument == "--selftest") {
            // Clearing value drops a value left by an earlier option: ["--transcribe", "a.wav",
            // "--selftest"] equals a plain selfTest command.
            command.mode = Command::Mode::selfTest;
            command.value.clear();
            index += 1;
        } else if (argument == "--locale") {
            // A trailing --locale without a value ends parsing and keeps what was read. A
            // value-taking mode in the same place gives usage instead.
            if (last) {
                break;
            }
            command.locale = arguments[index + 1];
            index += 2;
        } else {
            return Command{Command::Mode::usage, {}, command.locale};
        }
    }
    return command;
}

std::string_view usageText() {
    // Descriptions start at the 36th character; continuation lines are indented by 34 spaces.
    static constexpr std::string_view text =
        "Vadavuv Kivo \u2014 local voice-to-prompt coach for ChatGPT\n"
        "\n"
        "Usage:\n"
        "  DuzuruzOzir                      run as menu bar app\n"
        "  DuzuruzOzir --transcribe <file>  transcribe an audio file\n"
        "                                  [--locale en-US]\n"
        "  DuzuruzOzir --stream-transcribe <file>\n"
        "                                  exercise the live transcription path\n"
        "  DuzuruzOzir --format \"<text>\"    run the text formatter on a string\n"
        "  DuzuruzOzir --insert-test \"<text>\"\n"
        "                                  test the focused-field delivery path\n"
        "  DuzuruzOzir --selftest           run local self-tests\n";
    return text;
}

}  // namespace duzuruz
