#pragma once

#include "core/audio/AudioBuffer.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace duzuruz {

// The recorder's live feed for captions: a queue of the newest 128 buffers between the audio thread and one
// consumer. The producer never waits: when the queue is full the oldest buffer goes.
class LiveAudioStream {
  public:
    static constexpr size_t capacity = 128;

    // Producer. True when the oldest buffer had to be discarded to make room. Ignored once finished.
    bool yield(AudioBuffer buffer);
    // Producer. The consumer sees the end after the buffers already queued.
    void finish();

    // Consumer: the next buffer, waiting up to `timeout` for one; none at the end or on timeout.
    std::optional<AudioBuffer> next(std::chrono::milliseconds timeout = std::chrono::hours(24));
    // Consumer: true once finished and drained.
    bool ended() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::optional<AudioBuffer>, capacity> ring_;  // no allocation on the producer's side
    size_t head_ = 0;
    size_t count_ = 0;
    bool finished_ = false;
};

}  // namespace duzuruz
