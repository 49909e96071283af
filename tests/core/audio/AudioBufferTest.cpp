/*
 * Checks AudioBuffer for each mix of float32 or int16 samples and interleaved or planar storage,
 * using three channels. The channel views must not overlap. The raw byte buffers must match the
 * layout in count and size. A view of the other sample type must be empty. The plain tests check
 * that formats with zero channels are refused, that the frame length is clamped to capacity, and
 * that copies of empty buffers are empty.
 */
#include "core/audio/AudioBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace duzuruz {
namespace {

// One test parameter: the sample type and whether channels share one interleaved buffer.
struct Layout {
    SampleFormat sampleFormat;
    bool interleaved;
};

class AudioBufferLayouts : public ::testing::TestWithParam<Layout> {
  protected:
    // Three channels at 44100 Hz, so an interleaved stride of 3 differs from planar storage and
    // the byte sizes tell the two apart.
    AudioFormat format() const { return {44100, 3, GetParam().sampleFormat, GetParam().interleaved}; }
};

// Writes channel·100 + frame into every sample, whatever the layout.
template <typename Sample>
void fillDistinct(AudioBuffer& buffer) {
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        const auto channel = buffer.channel<Sample>(c);
        for (size_t k = 0; k < channel.count; ++k) {
            // Channel 2, frame 5 holds 205. Values stay distinct because no test fills more than
            // 20 frames, and each fits in int16.
            channel[k] = static_cast<Sample>(c * 100 + k);
        }
    }
}

template <typename Sample>
void expectDistinct(const AudioBuffer& buffer) {
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        const auto channel = buffer.channel<Sample>(c);
        // A view spans frameLength frames, not the capacity passed to make.
        ASSERT_EQ(channel.count, buffer.frameLength());
        for (size_t k = 0; k < channel.count; ++k) {
            ASSERT_EQ(channel[k], static_cast<Sample>(c * 100 + k)) << "channel " << c << " frame " << k;
        }
    }
}

template <typename Sample>
bool sees(const AudioBuffer& buffer, uint32_t channel) {
    // An empty view converts to false, as it does for the wrong sample type or a channel past the
    // last.
    return static_cast<bool>(buffer.channel<Sample>(channel));
}

TEST_P(AudioBufferLayouts, ChannelsDoNotOverlapAndBuffersMatchTheLayout) {
    auto buffer = AudioBuffer::make(format(), 16);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(10);
    const bool isFloat = GetParam().sampleFormat == SampleFormat::float32;
    // Filling every channel before checking any means overlapping views would let a later channel
    // overwrite an earlier one and fail the check.
    isFloat ? fillDistinct<float>(*buffer) : fillDistinct<int16_t>(*buffer);
    isFloat ? expectDistinct<float>(*buffer) : expectDistinct<int16_t>(*buffer);

    EXPECT_EQ(buffer->bufferCount(), GetParam().interleaved ? 1u : 3u);
    const size_t sampleBytes = isFloat ? 4 : 2;
    // Interleaved float gives 10 · 4 · 3 = 120 bytes in one buffer. Planar int16 gives 10 · 2 = 20
    // bytes in each of three buffers. Both are sized by frame length, not by the capacity of 16.
    const size_t expectedBytes = 10 * sampleBytes * (GetParam().interleaved ? 3 : 1);
    for (size_t i = 0; i < buffer->bufferCount(); ++i) {
        EXPECT_EQ(buffer->bytes(i).size(), expectedBytes);
    }
    // The other sample type sees nothing: analysis treats such a buffer as silence.
    EXPECT_EQ(sees<float>(*buffer, 0), isFloat);
    EXPECT_EQ(sees<int16_t>(*buffer, 0), !isFloat);
    EXPECT_EQ(buffer->samples<float>().empty(), !isFloat);
    // Index 3 is one past the last of three channels.
    EXPECT_FALSE(sees<float>(*buffer, 3) || sees<int16_t>(*buffer, 3));
}

TEST_P(AudioBufferLayouts, DetachedCopyOwnsItsFrames) {
    auto source = AudioBuffer::make(format(), 64);
    ASSERT_TRUE(source);
    source->setFrameLength(20);
    const bool isFloat = GetParam().sampleFormat == SampleFormat::float32;
    isFloat ? fillDistinct<float>(*source) : fillDistinct<int16_t>(*source);

    const auto copy = source->detachedCopy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->format(), source->format());
    EXPECT_EQ(copy->frameLength(), 20u);
    // The copy's capacity shrinks to the 20 frames in use, not the source's 64.
    EXPECT_EQ(copy->frameCapacity(), 20u);

    // Scribble over every byte of the source: the copy must not change.
    for (size_t i = 0; i < source->bufferCount(); ++i) {
        std::memset(source->bytes(i).data(), 0x7f, source->bytes(i).size());
    }
    source->setFrameLength(0);
    isFloat ? expectDistinct<float>(*copy) : expectDistinct<int16_t>(*copy);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioBufferLayouts,
                         ::testing::Values(Layout{SampleFormat::float32, true},
                                           Layout{SampleFormat::float32, false},
                                           Layout{SampleFormat::int16, true},
                                           Layout{SampleFormat::int16, false}));

TEST(AudioBuffer, RefusesFormatsWithoutChannels) {
    // With no channels make yields nothing, since it gives something that tests false.
    EXPECT_FALSE(AudioBuffer::make({48000, 0, SampleFormat::float32, true}, 16));
    // A zero rate is a format a device may report; the buffer exists, the analysis ignores it.
    EXPECT_TRUE(AudioBuffer::make({0, 1, SampleFormat::float32, true}, 16));
}

TEST(AudioBuffer, FrameLengthStaysWithinCapacity) {
    auto buffer = AudioBuffer::make(AudioFormat::float32Mono(16000), 8);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 0u);
    buffer->setFrameLength(100);
    // Asking for 100 frames with capacity 8 gives 8.
    EXPECT_EQ(buffer->frameLength(), 8u);
    EXPECT_EQ(buffer->samples<float>().size(), 8u);
}

TEST(AudioBuffer, EmptyBuffersCopyToEmptyBuffers) {
    // A capacity of zero still yields a usable buffer.
    auto buffer = AudioBuffer::make(AudioFormat::float32Mono(16000), 0);
    ASSERT_TRUE(buffer);
    const auto copy = buffer->detachedCopy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->frameLength(), 0u);
    EXPECT_TRUE(copy->channel<float>(0).empty());
}

}  // namespace
}  // namespace duzuruz
