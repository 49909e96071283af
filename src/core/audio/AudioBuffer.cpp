/*
 * Allocates, fills and slices the storage of AudioBuffer. make checks the format and the size
 * before a non-throwing allocation. monoFloat and detachedCopy both build on make. bytes cuts the
 * storage into one view per buffer, covering only the valid frames.
 */
#include "core/audio/AudioBuffer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace duzuruz {

AudioBuffer::AudioBuffer(const AudioFormat& format, uint32_t frameCapacity,
                         std::unique_ptr<std::byte[]> storage)
    : format_(format), frameCapacity_(frameCapacity), storage_(std::move(storage)) {}

std::optional<AudioBuffer> AudioBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    if (format.channelCount == 0) {
        return std::nullopt;
    }
    // Channel counts and capacities come from devices and files: refuse sizes that would overflow.
    const size_t perFrame = format.bytesPerSample() * size_t{format.channelCount};
    // Example: two interleaved float channels take 8 bytes per frame, so the capacity may be at
    // most SIZE_MAX / 8.
    if (size_t{frameCapacity} > std::numeric_limits<size_t>::max() / perFrame) {
        return std::nullopt;
    }
    // Never a null pointer, so an empty buffer still has valid (empty) sample spans.
    std::unique_ptr<std::byte[]> storage(new (std::nothrow)
                                             std::byte[std::max<size_t>(perFrame * frameCapacity, 1)]);
    if (!storage) {
        return std::nullopt;
    }
    return AudioBuffer(format, frameCapacity, std::move(storage));
}

std::optional<AudioBuffer> AudioBuffer::monoFloat(double sampleRate, std::span<const float> samples) {
    // Frame counts are 32-bit, so a longer span cannot be held.
    if (samples.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    const auto frames = static_cast<uint32_t>(samples.size());
    auto buffer = make(AudioFormat::float32Mono(sampleRate), frames);
    if (buffer) {
        // The length must come first, because samples() spans only the valid frames and would be
        // empty before this.
        buffer->setFrameLength(frames);
        std::copy(samples.begin(), samples.end(), buffer->samples<float>().begin());
    }
    return buffer;
}

void AudioBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
}

std::span<std::byte> AudioBuffer::bytes(size_t index) {
    if (index >= bufferCount()) {
        return {};
    }
    // Buffer `index` starts a whole stride (its full capacity in bytes) after the one before it,
    // but its view covers only frameLength_ frames.
    return {storage_.get() + index * bufferStride(), format_.bytesPerFrameInBuffer() * frameLength_};
}

std::span<const std::byte> AudioBuffer::bytes(size_t index) const {
    // Reuses the non-const slicing; nothing is written through it.
    return const_cast<AudioBuffer*>(this)->bytes(index);
}

std::optional<AudioBuffer> AudioBuffer::detachedCopy() const {
    auto copy = make(format_, frameLength_);
    if (!copy) {
        return std::nullopt;
    }
    copy->setFrameLength(frameLength_);
    for (size_t i = 0; i < bufferCount(); ++i) {
        const auto from = bytes(i);
        const auto to = copy->bytes(i);
        // Both sides have the same format and frame length, so the sizes match; the min only
        // bounds the copy.
        std::memcpy(to.data(), from.data(), std::min(from.size(), to.size()));
    }
    return copy;
}

}  // namespace duzuruz
