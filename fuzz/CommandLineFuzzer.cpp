// The program's arguments, separated by NULs as the kernel hands them over.
#include "FuzzSupport.hpp"

#include "app/CommandLine.hpp"

#include <algorithm>

namespace fuzz = duzuruz::fuzz;
using duzuruz::Command;

// Splits the input at NULs into the argument list. The empty check matters because split of an
// empty view gives one empty piece, which would make one empty argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::bytesOf(data, size);
    std::vector<std::string> arguments;
    if (!input.empty()) {
        for (const auto piece : fuzz::split(input, '\0')) {
            arguments.emplace_back(piece);
        }
    }

    const Command command = duzuruz::parseCommandLine(arguments);
    const auto isArgument = [&](const std::string& s) {
        return std::find(arguments.begin(), arguments.end(), s) != arguments.end();
    };
    // The locale is either the "en-US" default or one of the arguments word for word.
    fuzz::require(command.locale == "en-US" || isArgument(command.locale), "a locale from nowhere");
    // usage, app and selfTest carry no value. Every other mode must take its value verbatim from
    // an argument.
    switch (command.mode) {
        case Command::Mode::usage:
        case Command::Mode::app:
        case Command::Mode::selfTest:
            fuzz::require(command.value.empty(), "a mode without a value has one");
            break;
        default:
            fuzz::require(isArgument(command.value), "a value from nowhere");
    }
    // A second parse of the same arguments must give an equal Command.
    fuzz::require(duzuruz::parseCommandLine(arguments) == command, "two parses of one command line differ");
    return 0;
}
