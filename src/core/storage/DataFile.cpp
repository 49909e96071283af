#include "core/storage/DataFile.hpp"

#include "core/Log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

namespace duzuruz {
namespace fs = std::filesystem;

namespace {

// An exclusive flock on a sibling ".lock" file: the data file itself is replaced by rename, so its inode
// cannot carry the lock.
class FileLock {
  public:
    explicit FileLock(const fs::path& dataFile) {
        const std::string lockPath = dataFile.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            return;  // an unwritable directory: the write that follows fails and reports it
        }
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // closing releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

std::string compactJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool replaceFileAtomically(const fs::path& path, const std::string& bytes, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);

    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(errnoText("create " + tmpl));
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string why = errnoText("write " + tmpl);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail(why);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = errnoText("flush " + tmpl);
        ::unlink(tmpl.c_str());
        return fail(why);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const std::string why = errnoText("replace " + path.string());
        ::unlink(tmpl.c_str());
        return fail(why);
    }
    // Make the rename itself durable; failure here loses nothing already visible.
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

DataFile::DataFile(fs::path path, Validator isValid) : path_(std::move(path)), isValid_(std::move(isValid)) {}

DataFile::Read DataFile::read() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        return {fs::exists(path_, ec) ? State::Unreadable : State::Missing, nullptr};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json value = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (value.is_discarded() || (isValid_ && !isValid_(value))) {
        return {State::Unreadable, nullptr};
    }
    return {State::Readable, std::move(value)};
}

bool DataFile::keepAsideIfUnreadable() const {
    if (read().state != State::Unreadable) {
        return true;
    }
    std::string aside = path_.string() + ".unreadable-" + utcStamp();
    std::error_code ec;
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = path_.string() + ".unreadable-" + utcStamp() + "-" + std::to_string(n);
    }
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        log::info("Vadavuv Kivo kept unreadable " + path_.filename().string() + " aside as " + aside);
        return true;
    }
    log::info("Vadavuv Kivo could not keep unreadable " + path_.string() + " aside: " + std::strerror(errno));
    return false;
}

bool DataFile::writeLocked(const nlohmann::json& value, std::string* error) const {
    std::string why;
    if (!keepAsideIfUnreadable()) {
        // Overwriting now would destroy the only copy of what the user had.
        why = "cannot keep the unreadable file aside";
        if (error) {
            *error = why;
        }
        return false;
    }
    if (!replaceFileAtomically(path_, compactJson(value), &why)) {
        log::info("Vadavuv Kivo could not save " + path_.filename().string() + ": " + why);
        if (error) {
            *error = why;
        }
        return false;
    }
    return true;
}

bool DataFile::write(const nlohmann::json& value, std::string* error) const {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    FileLock lock(path_);
    return writeLocked(value, error);
}

bool DataFile::update(const std::function<bool(nlohmann::json&)>& change, std::string* error) const {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    FileLock lock(path_);
    nlohmann::json value = read().value;
    if (!change(value)) {
        return true;
    }
    return writeLocked(value, error);
}

}  // namespace duzuruz
