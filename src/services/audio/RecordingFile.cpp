/*
 * Writes interleaved float audio into a new CAF file through libsndfile on a dedicated thread.
 * create checks the format, creates the file exclusively and hands its descriptor to libsndfile,
 * then builds the object, whose constructor starts the writer thread. append queues a copy under
 * the mutex; run takes one block at a time and writes it with the mutex released. finish sets
 * finishing_, joins the thread once the queue is empty and closes the file.
 */
#include "services/audio/RecordingFile.hpp"

#include <fcntl.h>
#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace duzuruz {

std::unique_ptr<RecordingFile> RecordingFile::create(const std::filesystem::path& path,
                                                     const AudioFormat& format, FailureHandler onFailure) {
    const auto failure = [](const std::string& reason, int code) {
        return Error("File", code, "Create recording file failed (" + reason + ")");
    };
    // Only interleaved float32 with at least one channel passes; the negated rate test also
    // rejects NaN.
    if (format.sampleFormat != SampleFormat::float32 || !format.interleaved || format.channelCount == 0 ||
        !(format.sampleRate >= 1)) {
        throw failure("unsupported audio format", EINVAL);
    }
    SF_INFO info{};
    // The rate is truncated to whole hertz for libsndfile.
    info.samplerate = static_cast<int>(format.sampleRate);
    info.channels = static_cast<int>(format.channelCount);
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    if (!sf_format_check(&info)) {
        throw failure("unsupported audio format", EINVAL);
    }
    // O_EXCL makes creation fail when the path already exists rather than overwrite it.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int code = errno;
        throw failure(std::strerror(code), code);
    }
    const auto removeFile = [&] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };
    // From here on the descriptor is libsndfile's: it closes it when opening fails (whatever close_desc
    // says, in some versions) and in sf_close. Closing it here as well could close another thread's file.
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        // Captures libsndfile's last open error before removing the file.
        const std::string reason = sf_strerror(nullptr);
        removeFile();
        throw failure(reason, EIO);
    }
    // If the constructor throws, for instance because the thread cannot start, the file is closed
    // and removed before reporting.
    try {
        return std::unique_ptr<RecordingFile>(
            new RecordingFile(file, format.channelCount, std::move(onFailure)));
    } catch (const std::exception& error) {
        sf_close(file);
        removeFile();
        throw failure(error.what(), EIO);
    }
}

RecordingFile::RecordingFile(sf_private_tag* file, uint32_t channels, FailureHandler onFailure)
    : file_(file), channels_(channels), onFailure_(std::move(onFailure)), writer_([this] { run(); }) {}

RecordingFile::~RecordingFile() {
    finish();
}

bool RecordingFile::append(const AudioBuffer& block) {
    // The copy is made before taking the lock; a block whose channel count differs from the file's
    // is refused.
    auto copy = block.detachedCopy();
    if (!copy || copy->channelCount() != channels_) {
        return false;
    }
    try {
        std::lock_guard guard(mutex_);
        // Once finish has begun, no more blocks are accepted, so the writer's final drain cannot
        // miss one.
        if (finishing_) {
            return false;
        }
        queue_.push_back(std::move(*copy));
    } catch (const std::bad_alloc&) {
        return false;
    }
    changed_.notify_one();
    return true;
}

// A second call finds the thread already joined and file_ null, so it returns the same count.
uint64_t RecordingFile::finish() {
    {
        std::lock_guard guard(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    return framesWritten_;
}

void RecordingFile::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        // The predicate guards against spurious wake-ups and against a notify that came before the
        // wait.
        changed_.wait(guard, [this] { return !queue_.empty() || finishing_; });
        if (queue_.empty()) {
            return;  // finishing, and everything is written
        }
        AudioBuffer block = std::move(queue_.front());
        queue_.pop_front();
        // The mutex is released during the disk write so append is never held up by a slow write.
        guard.unlock();
        const auto samples = block.samples<float>();
        const sf_count_t frames = block.frameLength();
        const sf_count_t written = sf_writef_float(file_, samples.data(), frames);
        // Partial writes still count the frames that did land.
        if (written > 0) {
            framesWritten_ += static_cast<uint64_t>(written);
        }
        // failed_ limits the report to the first failure; the handler runs on this thread without
        // the mutex held.
        if (written != frames && !failed_) {
            failed_ = true;
            if (onFailure_) {
                onFailure_(
                    Error("File", EIO, std::string("Write recording failed (") + sf_strerror(file_) + ")"));
            }
        }
        guard.lock();
    }
}

}  // namespace duzuruz
