#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

namespace duzuruz {

enum class SampleFormat { float32, int16 };

// What one stream of PCM audio looks like. A rate of 0 or no channels describes "no usable input";
// buffers cannot be made for a format without channels.
struct AudioFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::float32;
    bool interleaved = true;

    size_t bytesPerSample() const { return sampleFormat == SampleFormat::float32 ? 4 : 2; }
    // One buffer per channel when not interleaved, else one buffer holding every channel.
    size_t bufferCount() const { return interleaved ? 1 : channelCount; }
    size_t samplesPerFrameInBuffer() const { return interleaved ? channelCount : 1; }
    size_t bytesPerFrameInBuffer() const { return bytesPerSample() * samplesPerFrameInBuffer(); }

    static AudioFormat float32Mono(double sampleRate) { return {sampleRate, 1, SampleFormat::float32, true}; }

    bool operator==(const AudioFormat&) const = default;
};

template <typename Sample>
concept PcmSample = std::is_same_v < std::remove_const_t<Sample>,
float > || std::is_same_v<std::remove_const_t<Sample>, int16_t>;

// The samples of one channel, wherever they lie: every `stride`-th value from `data`.
template <typename Sample>
struct ChannelSamples {
    Sample* data = nullptr;
    size_t stride = 1;
    size_t count = 0;

    Sample& operator[](size_t index) const { return data[index * stride]; }
    bool empty() const { return count == 0; }
    explicit operator bool() const { return data != nullptr; }
};

// A block of PCM audio with storage of its own: the unit every audio path passes around (capture,
// recorder, analysis, recognizer, files). Frame capacity is fixed at creation; frame length says how many
// frames are valid. Moving is cheap; copying is explicit (detachedCopy) because a copy allocates.
class AudioBuffer {
  public:
    // Empty when the format has no channels or the storage cannot be had.
    static std::optional<AudioBuffer> make(const AudioFormat& format, uint32_t frameCapacity);
    // A one-channel float buffer holding `samples`.
    static std::optional<AudioBuffer> monoFloat(double sampleRate, std::span<const float> samples);

    AudioBuffer(AudioBuffer&&) noexcept = default;
    AudioBuffer& operator=(AudioBuffer&&) noexcept = default;
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;
    ~AudioBuffer() = default;

    const AudioFormat& format() const { return format_; }
    double sampleRate() const { return format_.sampleRate; }
    uint32_t channelCount() const { return format_.channelCount; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity. Frames beyond the old length keep whatever the storage held.
    void setFrameLength(uint32_t frames);

    size_t bufferCount() const { return format_.bufferCount(); }
    // The valid bytes of buffer `index` (frame length × bytes per frame of that buffer).
    std::span<std::byte> bytes(size_t index);
    std::span<const std::byte> bytes(size_t index) const;

    // Every valid sample of buffer `index` as `Sample`; empty when `Sample` is not the buffer's format.
    template <PcmSample Sample>
    std::span<Sample> samples(size_t index = 0);
    template <PcmSample Sample>
    std::span<const Sample> samples(size_t index = 0) const;

    // One channel's valid samples; empty (null data) when `Sample` is not the format or there is no such
    // channel. Analysis reads float channel 0 this way and treats anything else as silence.
    template <PcmSample Sample>
    ChannelSamples<Sample> channel(uint32_t index);
    template <PcmSample Sample>
    ChannelSamples<const Sample> channel(uint32_t index) const;

    // A deep copy with the same format, whose capacity is this buffer's frame length and which holds its
    // valid frames. Empty only when the copy's storage cannot be had. Shares no memory with the source.
    std::optional<AudioBuffer> detachedCopy() const;

  private:
    AudioBuffer(const AudioFormat& format, uint32_t frameCapacity, std::unique_ptr<std::byte[]> storage);
    size_t bufferStride() const { return format_.bytesPerFrameInBuffer() * frameCapacity_; }
    template <PcmSample Sample>
    bool holds() const;

    AudioFormat format_;
    uint32_t frameCapacity_ = 0;
    uint32_t frameLength_ = 0;
    std::unique_ptr<std::byte[]> storage_;  // the buffers one after another, each bufferStride() bytes
};

template <PcmSample Sample>
bool AudioBuffer::holds() const {
    if constexpr (std::is_same_v<std::remove_const_t<Sample>, float>) {
        return format_.sampleFormat == SampleFormat::float32;
    } else {
        return format_.sampleFormat == SampleFormat::int16;
    }
}

template <PcmSample Sample>
std::span<Sample> AudioBuffer::samples(size_t index) {
    if (!holds<Sample>() || index >= bufferCount()) {
        return {};
    }
    auto* first = reinterpret_cast<Sample*>(storage_.get() + index * bufferStride());
    return {first, size_t{frameLength_} * format_.samplesPerFrameInBuffer()};
}

template <PcmSample Sample>
std::span<const Sample> AudioBuffer::samples(size_t index) const {
    return const_cast<AudioBuffer*>(this)->samples<Sample>(index);
}

template <PcmSample Sample>
ChannelSamples<Sample> AudioBuffer::channel(uint32_t index) {
    if (!holds<Sample>() || index >= format_.channelCount) {
        return {};
    }
    if (format_.interleaved) {
        auto* first = reinterpret_cast<Sample*>(storage_.get()) + index;
        return {first, format_.channelCount, frameLength_};
    }
    auto* first = reinterpret_cast<Sample*>(storage_.get() + index * bufferStride());
    return {first, 1, frameLength_};
}

template <PcmSample Sample>
ChannelSamples<const Sample> AudioBuffer::channel(uint32_t index) const {
    const auto view = const_cast<AudioBuffer*>(this)->channel<Sample>(index);
    return {view.data, view.stride, view.count};
}

}  // namespace duzuruz
