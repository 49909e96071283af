/*
 * Shared helpers for the fuzz targets: a scratch directory each target writes its input into,
 * byte-view and file-reading helpers, a separator splitter, a UTF-8 check and a property check
 * that aborts. A PrivateDir sweeps away directories left by dead earlier processes, makes its own
 * under a name that carries the process id, and is emptied with clear() before each input so
 * nothing crosses from one input to the next. The directory itself is removed on destruction.
 */
#include "FuzzSupport.hpp"

#include "core/Log.hpp"

#include <unicode/utf8.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace duzuruz::fuzz {
namespace fs = std::filesystem;

namespace {

// Prefers /dev/shm when it is a directory this process can write to; otherwise it uses the system
// temporary directory, and a failed check leaves ec set and falls through.
fs::path temporaryBase() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path();
}

constexpr std::string_view kPrefix = "duzuruz-fuzz-";

// A run that crashed never removed its directory; the process id in the name says whether it is gone.
void removeAbandoned(const fs::path& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrefix)) {
            continue;
        }
        // The number after the prefix is the creating process's id, and strtol stops at the '-'
        // before the mkdtemp suffix: "duzuruz-fuzz-4242-a1B2c3" gives 4242. A name with no digits
        // there gives 0 and is kept.
        const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
        // Signal 0 only probes the process. The directory goes only when the probe fails with
        // ESRCH, so a directory whose process is alive, or one this process may not signal, stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace

PrivateDir::PrivateDir() {
    const fs::path base = temporaryBase();
    // Abandoned directories are swept before this process makes its own.
    removeAbandoned(base);
    // mkdtemp replaces the trailing six X's in place, which is why name is a mutable string and is
    // stored only after the call.
    std::string name = (base / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot make a private directory from " + name);
    }
    path_ = name;
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Removes the entries but keeps the directory, so path_ stays valid for the next input.
void PrivateDir::clear() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) {
        fs::remove_all(entry.path(), ec);
    }
}

// Truncates any earlier file of the same name. A failed open or write leaves the stream bad, so
// the one flush check covers both and aborts through require.
fs::path PrivateDir::write(std::string_view name, std::string_view bytes) const {
    const fs::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out.flush()), "the fuzz input could not be written to the private directory");
    return file;
}

std::vector<fs::path> PrivateDir::filesStartingWith(std::string_view prefix) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A zero size yields a default empty view without using data.
std::string_view bytesOf(const uint8_t* data, size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// A file that cannot be opened yields an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Consecutive separators give empty pieces, and a trailing one gives a final empty piece: "a,,b"
// gives "a", "", "b", and "a," gives "a", "". An empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view bytes, char separator) {
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
        const size_t at = bytes.find(separator, from);
        pieces.push_back(
            bytes.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) {
            return pieces;
        }
        from = at + 1;
    }
}

// U8_NEXT advances i past one code point and sets c negative on an ill-formed sequence, so the
// first bad sequence ends the check.
bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// %.*s bounds the print by size, since what need not be NUL-terminated.
void require(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "\n==FUZZ== property broken: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        std::abort();
    }
}

// The installed sink drops every line.
void silenceLog() {
    log::setSink([](std::string_view) {});
}

}  // namespace duzuruz::fuzz
