/*
 * Keeps a ring of optional buffers, sized once, under one mutex. yield first evicts from head_
 * until both the buffer count and the time bound admit the new buffer, then appends it at (head_ +
 * count_) modulo the ring size. next waits on the condition variable and removes from head_.
 * queuedSeconds_ keeps the total queued length, so the time bound is checked without walking the
 * ring. finish sets a flag that stops later yields and wakes the consumer, which drains what is
 * left before it sees the end.
 */
#include "core/audio/LiveAudioStream.hpp"

#include <algorithm>
#include <array>

namespace duzuruz {

namespace {

constexpr double kRounding = 1e-9;  // what summing block lengths in seconds may add

// Zero for a buffer without a sample rate, so such a buffer counts toward the buffer limit but not
// toward the time bound.
double secondsOf(const AudioBuffer& buffer) {
    const double rate = buffer.format().sampleRate;
    return rate > 0 ? buffer.frameLength() / rate : 0;
}

}  // namespace

LiveAudioStream::LiveAudioStream(size_t capacity, std::optional<double> maxSeconds)
    : ring_(std::max<size_t>(capacity, 1)), maxSeconds_(maxSeconds) {}

bool LiveAudioStream::yield(AudioBuffer buffer) {
    bool discarded = false;
    std::array<std::optional<AudioBuffer>, 4> dropped;  // usually one; released outside the lock
    size_t droppedCount = 0;
    {
        std::lock_guard guard(mutex_);
        if (finished_) {
            return false;
        }
        const double seconds = secondsOf(buffer);
        // count_ > 0 stops eviction on an empty queue, so a block longer than maxSeconds is still
        // queued, alone. Example: with maxSeconds 1.0, 0.9 s queued and a 0.2 s block, 1.1 > 1.0,
        // so the oldest block goes.
        while (count_ > 0 && (count_ == ring_.size() ||
                              (maxSeconds_ && queuedSeconds_ + seconds > *maxSeconds_ + kRounding))) {
            AudioBuffer oldest = takeOldest();
            if (droppedCount < dropped.size()) {
                // Evicted buffers move here so that they are destroyed after the guard releases
                // the mutex.
                dropped[droppedCount++].emplace(std::move(oldest));
            }
            discarded = true;
        }
        // The loop above leaves count_ below the ring size, so this slot is free.
        ring_[(head_ + count_) % ring_.size()].emplace(std::move(buffer));
        queuedSeconds_ += seconds;
        ++count_;
    }
    // Notified after unlocking, so the woken consumer does not block straight away on the mutex.
    changed_.notify_one();
    return discarded;
}

AudioBuffer LiveAudioStream::takeOldest() {
    AudioBuffer oldest = std::move(*ring_[head_]);
    ring_[head_].reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    // An empty queue holds no time, whatever rounding the running sum gathered.
    queuedSeconds_ = count_ == 0 ? 0 : queuedSeconds_ - secondsOf(oldest);
    return oldest;
}

void LiveAudioStream::finish() {
    {
        std::lock_guard guard(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

std::optional<AudioBuffer> LiveAudioStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    // wait_for returns false on timeout; a true result with count_ == 0 means the stream finished
    // with nothing left.
    if (!changed_.wait_for(guard, timeout, [this] { return count_ > 0 || finished_; }) || count_ == 0) {
        return std::nullopt;
    }
    return takeOldest();
}

bool LiveAudioStream::ended() const {
    std::lock_guard guard(mutex_);
    return finished_ && count_ == 0;
}

}  // namespace duzuruz
