#pragma once

#include "core/Error.hpp"
#include "core/audio/AudioBuffer.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct sf_private_tag;

namespace duzuruz {

// A float CAF recording written on a thread of its own, so a stalled disk never holds up the audio thread:
// append() only queues a copy. Nothing queued is ever dropped; finish() writes the rest and closes.
class RecordingFile {
  public:
    // Called on the writing thread, once, when a write fails (a full disk); later blocks are still tried.
    using FailureHandler = std::function<void(const Error&)>;

    // Creates `path` (mode 0600, never over an existing file) for interleaved float audio of `format`.
    // Throws "Create recording file failed (<reason>)".
    static std::unique_ptr<RecordingFile> create(const std::filesystem::path& path, const AudioFormat& format,
                                                 FailureHandler onFailure = {});
    ~RecordingFile();  // finishes
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Audio thread: queues a copy of the block. False when the copy could not be made.
    bool append(const AudioBuffer& block);
    // Writes everything queued, closes the file and returns the frames written. Idempotent.
    uint64_t finish();

  private:
    RecordingFile(sf_private_tag* file, uint32_t channels, FailureHandler onFailure);
    void run();

    sf_private_tag* file_;
    uint32_t channels_;
    FailureHandler onFailure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AudioBuffer> queue_;
    bool finishing_ = false;
    bool failed_ = false;         // writing thread only
    uint64_t framesWritten_ = 0;  // writing thread until joined
    std::thread writer_;
};

}  // namespace duzuruz
