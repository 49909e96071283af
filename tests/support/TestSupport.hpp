#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz::test {

// A fresh directory under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, restoring the previous value afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
// A 16 kHz mono 16-bit WAV file of silence.
void writeSilentWav(const std::filesystem::path& path, int milliseconds);
std::string readFile(const std::filesystem::path& path);
// The files directly in `dir` whose names begin with `prefix`, sorted.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& dir,
                                                     const std::string& prefix);

struct ProcessResult {
    int exitStatus = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs `program` with `arguments`, the current environment plus `environment`, and no standard input.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {});

// A running program whose standard input and output are pipes, for fixtures that talk line by line.
// The destructor closes its input, gives it a moment to end, then kills it by its process id.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void send(const std::string& line);
    // The next line of output (without its newline), or absent at the deadline or end of output.
    // `whileWaiting` runs between short waits, e.g. to keep this process's event loop turning.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout,
                                        const std::function<void()>& whileWaiting = {});
    // Reads lines until one starts with `prefix`; returns it.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout,
                                       const std::function<void()>& whileWaiting = {});
    void closeInput();
    // Kills it and waits; returns the exit status (-1 when it died of a signal).
    int kill();
    // Waits up to `timeout` for it to end; absent when it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace duzuruz::test
