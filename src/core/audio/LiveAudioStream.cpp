#include "core/audio/LiveAudioStream.hpp"

#include <algorithm>

namespace duzuruz {

LiveAudioStream::LiveAudioStream(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

bool LiveAudioStream::yield(AudioBuffer buffer) {
    bool discarded = false;
    std::optional<AudioBuffer> oldest;  // released outside the lock
    {
        std::lock_guard guard(mutex_);
        if (finished_) {
            return false;
        }
        if (count_ == ring_.size()) {
            oldest.swap(ring_[head_]);
            head_ = (head_ + 1) % ring_.size();
            --count_;
            discarded = true;
        }
        ring_[(head_ + count_) % ring_.size()].emplace(std::move(buffer));
        ++count_;
    }
    changed_.notify_one();
    return discarded;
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
    if (!changed_.wait_for(guard, timeout, [this] { return count_ > 0 || finished_; }) || count_ == 0) {
        return std::nullopt;
    }
    std::optional<AudioBuffer> buffer;
    buffer.swap(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return buffer;
}

bool LiveAudioStream::ended() const {
    std::lock_guard guard(mutex_);
    return finished_ && count_ == 0;
}

}  // namespace duzuruz
