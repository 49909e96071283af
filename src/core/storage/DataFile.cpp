#include "core/storage/DataFile.hpp"

#include "core/GuardedCallback.hpp"
#include "core/Log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

namespace duzuruz {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor it owns.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now, so a caller can see the error close reports (a deferred write error on some filesystems).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// An exclusive flock on a sibling ".lock" file: the data file itself is replaced by rename, so its inode
// cannot carry the lock.
class FileLock {
  public:
    explicit FileLock(const fs::path& dataFile)
        : fd_(::open((dataFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_.get() < 0) {
            return;  // an unwritable directory: the write that follows fails and reports it
        }
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

  private:
    UniqueFd fd_;  // closing releases the lock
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

std::string sizeText(std::uintmax_t bytes) {
    constexpr std::uintmax_t kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MB" : std::to_string(bytes) + " bytes";
}

GuardedCallback<const fs::path&, const std::string&>& unreadableListener() {
    static GuardedCallback<const fs::path&, const std::string&> listener;
    return listener;
}

// Logs (and tells the listener) once per file, reason and version of the file, so a file read again and
// again stays one line, while a file broken anew is reported anew.
void reportUnreadable(const fs::path& path, const std::string& why, const struct stat* st) {
    std::string key = path.string() + '\n' + why;
    if (st) {
        key += '\n' + std::to_string(st->st_dev) + ':' + std::to_string(st->st_ino) + ':' +
               std::to_string(st->st_size) + ':' + std::to_string(st->st_mtim.tv_sec) + '.' +
               std::to_string(st->st_mtim.tv_nsec);
    }
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(std::move(key)).second) {
            return;
        }
    }
    log::info("Vadavuv Kivo could not read " + path.string() + ": " + why);
    unreadableListener()(path, why);
}

}  // namespace

std::optional<nlohmann::json> parseBoundedJson(std::string_view bytes, std::string* why) {
    // The parser and the value's destructor work without recursion; the callback stops the depth.
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t limitDepth =
        [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (depth >= DataFile::kMaxDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                                 event == nlohmann::json::parse_event_t::array_start)) {
                tooDeep = true;
                return false;  // dropped unbuilt
            }
            return true;
        };
    try {
        nlohmann::json value = nlohmann::json::parse(bytes, limitDepth);
        if (!tooDeep) {
            return value;
        }
        if (why) {
            *why = "nested deeper than " + std::to_string(DataFile::kMaxDepth) + " levels";
        }
    } catch (const nlohmann::json::parse_error& e) {
        if (why) {
            *why = "not valid JSON at byte " + std::to_string(e.byte);
        }
    } catch (const nlohmann::json::exception&) {
        // Valid JSON the parser still refuses, such as a number beyond the range of a double.
        if (why) {
            *why = "a value out of range";
        }
    }
    return std::nullopt;
}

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
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(errnoText("create " + tmpl));
    }
    // Whatever fails from here on, the temporary copy goes.
    struct RemoveUnlessRenamed {
        const std::string& path;
        bool renamed = false;
        ~RemoveUnlessRenamed() {
            if (!renamed) {
                ::unlink(path.c_str());
            }
        }
    } temporary{tmpl};

    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(errnoText("write " + tmpl));
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        return fail(errnoText("flush " + tmpl));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        return fail(errnoText("replace " + path.string()));
    }
    temporary.renamed = true;
    // Make the rename itself durable; failure here loses nothing already visible.
    if (const UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd.get() >= 0) {
        ::fsync(dirFd.get());
    }
    return true;
}

DataFile::DataFile(fs::path path, Validator isValid, std::uintmax_t maxBytes)
    : path_(std::move(path)), isValid_(std::move(isValid)), maxBytes_(maxBytes) {}

void DataFile::setUnreadableListener(UnreadableListener listener) {
    unreadableListener().set(std::move(listener));
}

DataFile::Read DataFile::read() const {
    const auto unreadable = [this](const std::string& why, const struct stat* st) {
        reportUnreadable(path_, why, st);
        return Read{State::Unreadable, nullptr};
    };
    // Non-blocking, so a FIFO cannot hold the open; what is not a regular file is refused below through the
    // same descriptor, so nothing can be swapped in between.
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {State::Missing, nullptr};
        }
        return unreadable(std::strerror(errno), nullptr);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return unreadable(std::strerror(errno), nullptr);
    }
    if (!S_ISREG(st.st_mode)) {
        return unreadable("not a regular file", &st);
    }
    const std::string tooLarge = "larger than " + sizeText(maxBytes_);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes_) {
        return unreadable(tooLarge, &st);
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return unreadable(std::strerror(errno), &st);
        }
        if (n == 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
        // The file may be growing while it is read.
        if (bytes.size() > maxBytes_) {
            return unreadable(tooLarge, &st);
        }
    }
    std::string why;
    auto value = parseBoundedJson(bytes, &why);
    if (!value) {
        return unreadable(why, &st);
    }
    if (isValid_ && !isValid_(*value)) {
        return unreadable("not in the expected form", &st);
    }
    return {State::Readable, std::move(*value)};
}

bool DataFile::keepAsideIfUnreadable() const {
    if (read().state != State::Unreadable) {
        return true;
    }
    // Renames the directory entry: a link stays a link, and what it points to is never touched.
    std::string aside = path_.string() + ".unreadable-" + utcStamp();
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = path_.string() + ".unreadable-" + utcStamp() + "-" + std::to_string(n);
    }
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        log::info("Vadavuv Kivo kept unreadable " + path_.filename().string() + " aside as " + aside);
        return true;
    }
    log::info("Vadavuv Kivo could not keep unreadable " + path_.string() + " aside: " + std::strerror(errno));
    return false;
}

void DataFile::removeOrphanedTemporaries() const {
    // Every writer of this file holds the lock, so a temporary copy seen now belongs to a writer that died.
    const std::string prefix = "." + path_.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

bool DataFile::writeLocked(const nlohmann::json& value, std::string* error) const {
    removeOrphanedTemporaries();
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
