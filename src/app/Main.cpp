#include "app/Main.hpp"

#include "app/Application.hpp"
#include "app/CommandLine.hpp"
#include "app/SelfTestRunner.hpp"
#include "app/ToolModes.hpp"

#include <ostream>

namespace duzuruz {

int DuzuruzOzirMain::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                         const InterfaceHooks* interface) {
    const Command command = parseCommandLine(arguments);
    switch (command.mode) {
        case Command::Mode::usage:
            out << usageText();
            return 0;
        case Command::Mode::format:
            return runFormat(command, out);
        case Command::Mode::selfTest:
            return runSelfTests(registeredSelfTests(), out) ? 0 : 1;
        case Command::Mode::transcribe:
            return runTranscribe(command, out, err);
        case Command::Mode::streamTranscribe:
            return runStreamTranscribe(command, out, err);
        case Command::Mode::transform:
            return runTransform(command, out, err);
        case Command::Mode::insertTest:
            return runInsertTest(command, out, err);
        case Command::Mode::app:
            return runApplication(out, err, interface);
    }
    return 1;
}

}  // namespace duzuruz
