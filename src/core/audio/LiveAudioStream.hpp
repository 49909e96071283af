#pragma once

#include "core/audio/AudioBuffer.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace duzuruz {

// A queue of the newest buffers between one producer that must never wait (the audio thread, or whoever
// feeds live recognition) and one consumer: when the queue is full the oldest buffer goes.
class LiveAudioStream {
  public:
    static constexpr size_t kRecorderCapacity = 128;  // the recorder's feed for captions

    // At most `capacity` buffers and, when `maxSeconds` is given, at most that much audio (the newest buffer
    // always fits): a bound in time holds whatever block size the producer hands over.
    explicit LiveAudioStream(size_t capacity = kRecorderCapacity,
                             std::optional<double> maxSeconds = std::nullopt);

    size_t capacity() const { return ring_.size(); }

    // Producer. True when the oldest buffer had to be discarded to make room. Ignored once finished.
    bool yield(AudioBuffer buffer);
    // Producer. The consumer sees the end after the buffers already queued.
    void finish();

    // Consumer: the next buffer, waiting up to `timeout` for one; none at the end or on timeout.
    std::optional<AudioBuffer> next(std::chrono::milliseconds timeout = std::chrono::hours(24));
    // Consumer: true once finished and drained.
    bool ended() const;

  private:
    AudioBuffer takeOldest();  // with the lock held and at least one buffer queued

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<AudioBuffer>> ring_;  // sized once: no allocation on the producer's side
    size_t head_ = 0;
    size_t count_ = 0;
    std::optional<double> maxSeconds_;
    double queuedSeconds_ = 0;
    bool finished_ = false;
};

}  // namespace duzuruz
