#pragma once

#include "ScriptedHttpServer.hpp"
#include "SoundServer.hpp"
#include "TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz::test {

// The stand-in model server's one answer; it shares no word with the recordings, so it leaves no review item.
inline const std::string kModelSentence = "Quite kind, never cruel.";
// An OpenAI-compatible stand-in that lists one model and answers every chat with `answer`.
ScriptedHttpServer::Handler standInModel(std::string answer);

// A LibriVox reading shipped with the recogniser's test data, with its reference transcript.
struct Reading {
    std::string file;
    std::string transcript;
};
// `id` is the clip number of the Sense and Sensibility chapter, e.g. "0880".
Reading librivox(const std::string& id);

// Lower-cased words of letters, digits and apostrophes; anything else separates them.
std::vector<std::string> words(const std::string& text);
// The share of the reference's words that `heard` contains (0 when the reference has none).
double wordRecall(const std::string& reference, const std::string& heard);

// One private sound server per process, made before any program that should hear it starts.
SoundServer& soundServer();
// Gives `server` a loudspeaker of its own as the default output, so a program's sounds never reach what the
// microphone hears. soundServer() has one already.
void addSpeakers(const SoundServer& server);

// Drives the dictation program's widgets through the accessibility bus (fixtures/atspi_drive.py: press,
// settext, text, names, wait), to its end.
ProcessResult driveAccessibility(const std::vector<std::string>& arguments);

// Runs xdotool with these arguments to its end (XTest events, as from a keyboard).
void xdotool(const std::vector<std::string>& arguments);

// The dictation program started with no option on the test desktop, in a private home (HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR) whose settings.json is written first. Reads its debug lines.
class DictationProgram {
  public:
    struct Line {
        std::string text;
        std::chrono::steady_clock::time_point at;  // when this process read it
    };

    struct Launch {
        // Its widgets on the accessibility bus, as for a screen reader.
        bool accessible = false;
        // Added to its own environment.
        std::map<std::string, std::string> environment;
        // A command that runs the program given as its last argument (e.g. a tracer), in the program's
        // environment.
        std::vector<std::string> wrapper;
        // A temporary directory of this size (a file system of its own, seen only by the program): writes
        // beyond it fail as on a full disk. A mount namespace of its own holds it (as root, or in a user
        // namespace).
        std::optional<int> temporaryDirectoryKiB;
    };

    // Waits for "KIVO listening"; throws with the program's output when it does not come.
    explicit DictationProgram(const nlohmann::json& settings, const Launch& launch);
    explicit DictationProgram(const nlohmann::json& settings, bool accessible = false,
                              const std::map<std::string, std::string>& environment = {});
    ~DictationProgram();
    DictationProgram(const DictationProgram&) = delete;
    DictationProgram& operator=(const DictationProgram&) = delete;

    // The program's own process, also when a wrapper started it.
    int pid() const { return programPid_; }
    // Whether its lines are copied to standard error as they arrive (on at first).
    void echo(bool on) { echo_ = on; }
    // Where the program keeps its recordings, as this process sees it: through the program's own mounts
    // when it has a temporary directory of its own (and so only while it runs).
    std::filesystem::path temporaryDirectory() const;
    std::filesystem::path supportDirectory() const { return home_ / "data" / "DuzuruzOzir"; }
    // Recording files in its temporary directory.
    std::vector<std::filesystem::path> recordings() const;
    // history.json as an array; empty when there is no file.
    nlohmann::json history() const;
    // VmRSS from /proc, in KiB.
    long residentKiB() const;
    // VmHWM, the most it was resident at once, in KiB.
    long peakResidentKiB() const;
    // Processor time it has used so far, all threads.
    double processorSeconds() const;

    // Lines are numbered from the start; a mark is the number of the next line.
    size_t mark() const { return lines_.size(); }
    const std::vector<Line>& lines() const { return lines_; }
    // The number of the first line from `from` on that starts with `prefix`, reading more as needed.
    std::optional<size_t> waitFor(const std::string& prefix, size_t from, std::chrono::milliseconds timeout);
    // Reads whatever arrives within `period`.
    void settle(std::chrono::milliseconds period);
    // The "KIVO " lines from `from` on that start with `prefix`.
    std::vector<std::string> linesStartingWith(const std::string& prefix, size_t from) const;
    std::string lastState(size_t from) const;   // empty when no state changed
    std::string transcript(size_t from) const;  // the lines from `from` on, for failure messages

    // How long its main loop took to answer a local connection, reading lines meanwhile; absent when it
    // did not answer within `timeout`. The interface lives on that loop: a freeze shows here.
    std::optional<std::chrono::milliseconds> mainLoopLatency(std::chrono::milliseconds timeout);

    // SIGTERM; the exit status (-1 after a signal), absent when it is still running after `timeout`.
    std::optional<int> terminate(std::chrono::milliseconds timeout);

  private:
    bool readOne(std::chrono::milliseconds timeout);

    TempDir home_;
    bool ownMounts_ = false;
    std::unique_ptr<ChildProcess> process_;
    int programPid_ = -1;
    std::vector<Line> lines_;
    bool echo_ = true;
};

}  // namespace duzuruz::test
