#include "DictationFixtures.hpp"

#include "DesktopFixtures.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace duzuruz::test {

// The handler answers /v1/models with the single model "tiny", and /v1/chat/completions with one
// choice whose message content is answer; any other path gets 404.
ScriptedHttpServer::Handler standInModel(std::string answer) {
    return [answer =
                std::move(answer)](const ScriptedHttpServer::Request& r) -> ScriptedHttpServer::Response {
        if (r.path == "/v1/models") {
            return {200, R"({"data":[{"id":"tiny"}]})"};
        }
        if (r.path == "/v1/chat/completions") {
            return {200,
                    nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}}
                        .dump()};
        }
        return {404, "{}"};
    };
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";
const std::string kClipPrefix = "sense_and_sensibility_01_austen_64kb-";

}  // namespace

// Example: id "0880" matches the line containing "(sense_and_sensibility_01_austen_64kb-0880)".
// Only the first <s> and </s> are removed, and spaces around the text remain, which words()
// ignores.
Reading librivox(const std::string& id) {
    const std::string name = kClipPrefix + id;
    std::ifstream in(kLibrivox / "transcription");
    // Lines read "<s> words </s> (name)".
    for (std::string line; std::getline(in, line);) {
        if (line.find("(" + name + ")") == std::string::npos) {
            continue;
        }
        std::string text = line.substr(0, line.rfind('('));
        for (const char* tag : {"<s>", "</s>"}) {
            if (const auto at = text.find(tag); at != std::string::npos) {
                text.erase(at, std::char_traits<char>::length(tag));
            }
        }
        return {(kLibrivox / (name + ".wav")).string(), text};
    }
    // Also thrown when the transcription file cannot be opened, since the loop then reads nothing.
    throw std::runtime_error("no LibriVox clip " + id + " (package pocketsphinx-testdata)");
}

// Splits into lowercase runs of letters, digits and apostrophes; the appended space flushes the
// last word. Example: "Don't stop, 2 Cats" gives don't, stop, 2, cats. Bytes above 127 are not
// alphanumeric in the default C locale, so a UTF-8 curly apostrophe splits a word.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::string word;
    for (const char c : text + " ") {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            found.push_back(std::move(word));
            word.clear();
        }
    }
    return found;
}

// Example: reference "the cat the dog" and heard "the dog" gives 3 of 4 reference words present,
// so 0.75. Repeats in the reference each count, repeats in heard do not, and word order is
// ignored.
double wordRecall(const std::string& reference, const std::string& heard) {
    const auto expected = words(reference);
    if (expected.empty()) {
        return 0;
    }
    const auto got = words(heard);
    const std::set<std::string> have(got.begin(), got.end());
    const auto present = std::count_if(expected.begin(), expected.end(),
                                       [&](const std::string& w) { return have.count(w) > 0; });
    return static_cast<double>(present) / static_cast<double>(expected.size());
}

// A null sink named speakers becomes the default output, so played sounds go nowhere audible.
void addSpeakers(const SoundServer& server) {
    server.pactl({"load-module", "module-null-sink", "sink_name=speakers",
                  "sink_properties=device.description=Speakers"});
    server.pactl({"set-default-sink", "speakers"});
}

SoundServer& soundServer() {
    static SoundServer server;
    // The program's own sounds go to a loudspeaker of their own, or the microphone would record them.
    static const bool routed = [] {
        addSpeakers(server);
        return true;
    }();
    (void)routed;
    return server;
}

ProcessResult driveAccessibility(const std::vector<std::string>& arguments) {
    // The script takes the application name first and then the caller's arguments, and runs to
    // completion.
    std::vector<std::string> all{std::string(DUZURUZ_FIXTURES) + "/atspi_drive.py", "DuzuruzOzir"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProcess("/usr/bin/python3", all);
}

void xdotool(const std::vector<std::string>& arguments) {
    ChildProcess run("xdotool", arguments);
    // Polls without blocking while pumping, so this process keeps serving the display while
    // xdotool acts on it; it gives up after 30 s.
    if (!pumpUntil([&] { return run.wait(0ms).has_value(); }, 30s)) {
        throw std::runtime_error("xdotool did not finish");
    }
}

// Delegates with no wrapper and no size-limited temporary directory.
DictationProgram::DictationProgram(const nlohmann::json& settings, bool accessible,
                                   const std::map<std::string, std::string>& environment)
    : DictationProgram(settings, Launch{accessible, environment, {}, std::nullopt}) {}

namespace {

// The parent's process id from /proc/<pid>/stat; -1 when it is gone.
int parentOf(int pid) {
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'; +2 skips ") ". Example: "12 (a b) S 45 ..." gives state S and parent 45. A missing file
    // yields empty text and -1.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(all.substr(close + 2));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

// The process running `binary` among the descendants of `ancestor`; -1 when there is none.
int descendantRunning(int ancestor, const fs::path& binary) {
    // Both sides are resolved paths, so a symlinked binary path still matches the exe link.
    std::error_code error;
    const fs::path wanted = fs::canonical(binary, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) != wanted || unreadable) {
            continue;
        }
        const int pid = std::stoi(name);
        // Climbs parents until pid 1, 0 or -1 (process gone), and returns the first match in
        // /proc's order.
        for (int up = pid; up > 1; up = parentOf(up)) {
            if (up == ancestor) {
                return pid;
            }
        }
    }
    return -1;
}

}  // namespace

DictationProgram::DictationProgram(const nlohmann::json& settings, const Launch& launch) {
    // The settings file is written before launch, so the program reads them at start.
    writeFile(home_ / "config" / "DuzuruzOzir" / "settings.json", settings.dump());
    fs::create_directories(home_ / "tmp");
    std::map<std::string, std::string> environment{{"HOME", home_.path().string()},
                                                   {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                   {"XDG_DATA_HOME", (home_ / "data").string()},
                                                   {"TMPDIR", (home_ / "tmp").string()},
                                                   {"KIVO_DEBUG_SESSION", "1"}};
    if (launch.accessible) {
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    }
    for (const auto& [name, value] : launch.environment) {
        environment[name] = value;
    }
    // Standard error carries the debug lines: the shell joins it to the output pipe and then becomes what
    // runs the program, so without a wrapper the process id is the program's own.
    std::vector<std::string> command{"-c", "exec \"$@\" 2>&1", "sh"};
    // Example: 512 KiB gives "size=512k". The inner shell mounts a tmpfs over $TMPDIR and then
    // execs the rest. The trailing "sh" is its $0, so the following words become "$@". Without
    // root, a user namespace mapping root allows the mount.
    if (launch.temporaryDirectoryKiB) {
        // The file system lives in a mount namespace of the program's own, so it goes with the program.
        command.emplace_back("unshare");
        if (::geteuid() != 0) {
            command.insert(command.end(), {"--user", "--map-root-user"});
        }
        command.insert(command.end(),
                       {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=" + std::to_string(*launch.temporaryDirectoryKiB) +
                            "k,mode=0700 duzuruz-test \"$TMPDIR\" && exec \"$@\"",
                        "sh"});
        ownMounts_ = true;
    }
    // Wrapper words precede the binary, so the wrapper becomes what the shell execs.
    command.insert(command.end(), launch.wrapper.begin(), launch.wrapper.end());
    command.emplace_back(DUZURUZ_BINARY);
    process_ = std::make_unique<ChildProcess>("/bin/sh", command, environment);
    // The shell execs its command, so this is the program itself unless unshare or a wrapper
    // stands in between.
    programPid_ = process_->pid();
    if (!waitFor("KIVO listening", 0, 30s)) {
        const std::string output = transcript(0);
        process_->kill();
        throw std::runtime_error("the program never printed \"KIVO listening\"; its output:\n" + output);
    }
    if (ownMounts_ || !launch.wrapper.empty()) {
        // Here the direct child is unshare or the wrapper, so the program is searched among its
        // descendants.
        programPid_ = descendantRunning(process_->pid(), DUZURUZ_BINARY);
        if (programPid_ < 0) {
            process_->kill();
            throw std::runtime_error("the program's process was not found under its wrapper");
        }
    }
}

DictationProgram::~DictationProgram() {
    // When no exit status comes within 5 s, both the program and the direct child are killed.
    if (!terminate(5s)) {
        // A wrapper that dies would leave the program behind.
        ::kill(programPid_, SIGKILL);
        process_->kill();
    }
}

fs::path DictationProgram::temporaryDirectory() const {
    if (ownMounts_) {
        // The tmpfs is visible only in the program's mount namespace, reached through
        // /proc/<pid>/root. relative_path drops the leading slash so the join appends rather than
        // replaces, e.g. /proc/77/root/h/tmp.
        return fs::path("/proc/" + std::to_string(programPid_) + "/root") / (home_ / "tmp").relative_path();
    }
    return home_ / "tmp";
}

std::vector<fs::path> DictationProgram::recordings() const {
    return filesStartingWith(temporaryDirectory(), "project-kivo-");
}

nlohmann::json DictationProgram::history() const {
    const auto file = supportDirectory() / "history.json";
    // No file yet gives an empty array, so tests can count entries before anything was saved.
    if (!fs::exists(file)) {
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(readFile(file));
}

namespace {
long statusKiB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            // Example: "VmRSS:     1234 kB" gives 1234, since stol skips leading spaces and stops
            // at " kB". The result is -1 when the field or the process is absent.
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}
}  // namespace

long DictationProgram::residentKiB() const {
    return statusKiB(pid(), "VmRSS:");
}

long DictationProgram::peakResidentKiB() const {
    return statusKiB(pid(), "VmHWM:");
}

double DictationProgram::processorSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is the 3rd, utime the 14th, stime the 15th.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counts from 3 (state) and adds fields 14 and 15, user and system ticks. Example: 250 + 50
    // ticks at 100 ticks per second gives 3.0 s; children's times are not read.
    for (int index = 3; rest >> field && index <= 15; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool DictationProgram::readOne(std::chrono::milliseconds timeout) {
    // Pumps while it waits; a line that is missing means the timeout ran out or the output ended.
    auto line = process_->readLine(timeout, pump);
    if (!line) {
        return false;
    }
    if (echo_) {
        std::fprintf(stderr, "program: %s\n", line->c_str());
    }
    lines_.push_back({std::move(*line), std::chrono::steady_clock::now()});
    return true;
}

std::optional<size_t> DictationProgram::waitFor(const std::string& prefix, size_t from,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines already read are scanned without waiting, even after the deadline. The loop reads more
    // only once next passes the buffer, and returns the index of the first match at or after from.
    for (size_t next = from;; ++next) {
        while (next >= lines_.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !readOne(left)) {
                return std::nullopt;
            }
        }
        if (lines_[next].text.rfind(prefix, 0) == 0) {
            return next;
        }
    }
}

void DictationProgram::settle(std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return;
        }
        // Reading continues for the whole period, so output that arrives in it is captured; the
        // short sleep avoids spinning on a closed pipe.
        if (!readOne(left)) {
            std::this_thread::sleep_for(std::min(left, 10ms));  // the output has ended
        }
    }
}

std::vector<std::string> DictationProgram::linesStartingWith(const std::string& prefix, size_t from) const {
    std::vector<std::string> found;
    for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].text.rfind(prefix, 0) == 0) {
            found.push_back(lines_[i].text);
        }
    }
    return found;
}

std::string DictationProgram::lastState(size_t from) const {
    const auto states = linesStartingWith("KIVO state ", from);
    // substr(11) drops "KIVO state "; the result is empty when no state line follows from.
    return states.empty() ? "" : states.back().substr(11);
}

std::string DictationProgram::transcript(size_t from) const {
    std::string all;
    for (size_t i = from; i < lines_.size(); ++i) {
        all += lines_[i].text + "\n";
    }
    return all;
}

std::optional<std::chrono::milliseconds> DictationProgram::mainLoopLatency(
    std::chrono::milliseconds timeout) {
    // The program answers on its single-instance socket from its main loop: anything but a request to
    // show its window is simply hung up on.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The socket lives in $XDG_RUNTIME_DIR, or /tmp when it is unset.
    const std::string path = (fs::path(runtime ? runtime : "/tmp") / "DuzuruzOzir.socket").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL, which memcpy copies too.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // Timing starts before connect, so the latency covers connecting as well as the main loop's
    // hang-up.
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> answered;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5) {
        for (;;) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char byte = 0;
                // Only a hang-up (0) or an error counts as the answer; a received byte is
                // discarded and polling goes on.
                if (::recv(fd, &byte, 1, 0) <= 0) {
                    answered = spent;
                    break;
                }
            }
            if (spent >= timeout) {
                break;
            }
            // Draining the program's output between polls keeps its pipe from filling while it
            // should be answering.
            if (!readOne(5ms)) {
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    ::close(fd);
    // Empty when connect or send failed, or when no hang-up came within timeout.
    return answered;
}

std::optional<int> DictationProgram::terminate(std::chrono::milliseconds timeout) {
    // An already ended process returns its status without a signal.
    if (const auto ended = process_->wait(0ms)) {
        return ended;
    }
    ::kill(pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!readOne(10ms)) {  // reading keeps its output pipe from filling while it shuts down
            std::this_thread::sleep_for(10ms);
        }
        if (const auto ended = process_->wait(0ms)) {
            // Collects the last lines the program wrote before exiting.
            settle(50ms);
            return ended;
        }
    }
    return std::nullopt;
}

}  // namespace duzuruz::test
