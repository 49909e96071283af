#include "app/Main.hpp"

#include "app/CommandLine.hpp"
#include "app/SelfTestRunner.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "core/userdata/SnippetStore.hpp"

#include <ostream>

namespace duzuruz {

namespace {

// The text pipeline of a dictation: the formatter with the personal dictionary, then the learned
// corrections, then the snippets.
std::string processDictation(const std::string& text) {
    const auto directory = AppPaths::supportDirectory();
    const TextFormatter formatter(
        TextFormatter::loadDictionary(directory / TextFormatter::kDictionaryFileName));
    return SnippetStore::expand(LearnedStore::apply(formatter.format(text), directory), directory);
}

int notYetAvailable(std::ostream& err, std::string_view what) {
    err << "This build of DuzuruzOzir cannot " << what << " yet.\n";
    return 1;
}

}  // namespace

int DuzuruzOzirMain::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const Command command = parseCommandLine(arguments);
    switch (command.mode) {
        case Command::Mode::usage:
            out << usageText();
            return 0;
        case Command::Mode::format:
            out << processDictation(command.value) << '\n';
            return 0;
        case Command::Mode::selfTest:
            return runSelfTests(registeredSelfTests(), out) ? 0 : 1;
        case Command::Mode::transcribe:
            return notYetAvailable(err, "transcribe audio files");
        case Command::Mode::streamTranscribe:
            return notYetAvailable(err, "stream audio through live transcription");
        case Command::Mode::transform:
            return notYetAvailable(err, "rewrite text with an on-device model");
        case Command::Mode::insertTest:
            return notYetAvailable(err, "deliver text into other applications");
        case Command::Mode::app:
            return notYetAvailable(err, "start the menu bar application");
    }
    return 1;
}

}  // namespace duzuruz
