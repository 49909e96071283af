#include "app/Main.hpp"

#include "app/Application.hpp"
#include "app/CommandLine.hpp"
#include "app/SelfTestRunner.hpp"
#include "app/ToolModes.hpp"
#include "core/storage/DataFile.hpp"

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace duzuruz {
namespace {

// Command-line modes tell the user which data files they went without; the log alone would hide it.
class UnreadableFileNotes {
  public:
    explicit UnreadableFileNotes(std::ostream& err) {
        DataFile::setUnreadableListener(
            [this, &err](const std::filesystem::path& file, const std::string& why) {
                if (noted_.insert(file).second) {
                    err << "Note: " << file.string() << " could not be read (" << why
                        << "); it counts as empty.\n"
                        << std::flush;
                }
            });
    }
    ~UnreadableFileNotes() { DataFile::setUnreadableListener({}); }
    UnreadableFileNotes(const UnreadableFileNotes&) = delete;
    UnreadableFileNotes& operator=(const UnreadableFileNotes&) = delete;

  private:
    std::set<std::filesystem::path> noted_;  // the listener's calls never overlap
};

}  // namespace

int DuzuruzOzirMain::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                         const InterfaceHooks* interface) {
    // A write beyond the file-size limit then fails with EFBIG and is handled like a full disk, instead of
    // ending the process and leaving its temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    const Command command = parseCommandLine(arguments);
    std::optional<UnreadableFileNotes> notes;
    if (command.mode != Command::Mode::app) {
        notes.emplace(err);
    }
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
