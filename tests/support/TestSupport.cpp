/*
 * Provides the process, file and environment helpers shared by the tests. TempDir and ScopedEnv
 * undo their effect in their destructors. runProcess forks, sends the child's output to files in
 * its own TempDir and reads them after waitpid, while ChildProcess keeps pipes to a running child
 * so a test can talk to it line by line. Both go through execInChild, which adds the environment
 * and execs the program, exiting with 127 if exec fails.
 */
#include "TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace duzuruz::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable copy.
    std::string tmpl = (fs::temp_directory_path() / "duzuruz-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable again so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // previous_ stays empty when the variable was unset, so the destructor unsets it again instead
    // of setting it to an empty string.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void writeSilentWav(const std::filesystem::path& path, int milliseconds) {
    // 32 bytes per millisecond is 16000 frames a second times 2 bytes a frame; 500 ms gives 16000
    // data bytes and a RIFF size of 16036.
    const uint32_t bytes = static_cast<uint32_t>(milliseconds) * 32;
    std::string wav = "RIFF";
    auto put32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    put32(36 + bytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);      // PCM
    put16(1);      // mono
    put32(16000);  // frames per second
    put32(32000);  // bytes per second
    put16(2);      // bytes per frame
    put16(16);     // bits per sample
    wav += "data";
    put32(bytes);
    wav += std::string(bytes, '\0');
    writeFile(path, wav);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream state is checked after writing, so a failed open or write both throw.
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const fs::path& path) {
    // A missing file yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        // rfind from position 0 matches only at the start of the name.
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(e.path());
        }
    }
    // Sorted because directory_iterator order is unspecified.
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// In a forked child: adds the environment and becomes the program (looked up on PATH without a slash).
[[noreturn]] void execInChild(const std::string& program, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
    TempDir capture;
    const fs::path outPath = capture / "stdout";
    const fs::path errPath = capture / "stderr";
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Runs in the child only: stdin reads /dev/null and stdout and stderr go to the capture
        // files; any failed open exits with 127 before exec.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        execInChild(program, arguments, environment);
    }
    int status = 0;
    // Retried until waitpid succeeds, for example after EINTR.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProcessResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these pipe ends from leaking into other children; dup2 gives this child
    // copies on 0 and 1 without the flag.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        execInChild(program, arguments, environment);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    ::signal(SIGPIPE, SIG_IGN);  // a fixture that died must fail the test, not end it
}

ChildProcess::~ChildProcess() {
    closeInput();
    // The child gets two seconds after end of input, then kill escalates.
    if (!wait(std::chrono::milliseconds(2000))) {
        kill();
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

void ChildProcess::send(const std::string& line) {
    const std::string data = line + "\n";
    size_t written = 0;
    // Nothing is written once input is closed; a short write continues with the rest, and a failed
    // one drops the rest of the line.
    while (in_ >= 0 && written < data.size()) {
        const ssize_t n = ::write(in_, data.data() + written, data.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout,
                                                  const std::function<void()>& whileWaiting) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered are returned before the deadline is checked, so a zero timeout
        // still yields them.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // After end of output only full buffered lines come back; a trailing partial line stays in
        // buffer_.
        if (out_ < 0 || std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        if (whileWaiting) {
            whileWaiting();
        }
        pollfd p{out_, POLLIN, 0};
        // Polls in 10 ms slices so that whileWaiting runs often and the deadline is checked
        // between reads.
        if (::poll(&p, 1, 10) > 0) {
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
            } else {
                buffer_.append(chunk, static_cast<size_t>(n));
            }
        }
    }
}

std::optional<std::string> ChildProcess::waitFor(const std::string& prefix, std::chrono::milliseconds timeout,
                                                 const std::function<void()>& whileWaiting) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is clamped at zero, and readLine still returns lines already
        // buffered.
        auto line = readLine(std::max(left, std::chrono::milliseconds(0)), whileWaiting);
        // Lines that do not match are consumed and lost.
        if (!line || line->rfind(prefix, 0) == 0) {
            return line;
        }
    }
}

void ChildProcess::closeInput() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means the child was already reaped elsewhere; status is still 0 then, so 0 is
        // recorded.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::kill() {
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!wait(std::chrono::milliseconds(2000))) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::hours(1));
        }
    }
    return *status_;
}

}  // namespace duzuruz::test
