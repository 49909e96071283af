/*
 * Tests LiveAudioStream, a bounded queue between a producer calling yield and a consumer calling
 * next. When the queue is full it drops its oldest buffer, and yield returns true for each drop.
 * After finish, yields are ignored and next returns nothing once the queue is drained. A
 * constructor taking a duration bounds the queue by seconds of audio rather than by buffer count,
 * so the span kept is the same whatever the block size.
 */
#include "core/audio/LiveAudioStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

AudioBuffer numbered(float n) {
    const float sample = n;
    // A one-frame 16 kHz buffer whose only sample carries the number, so the order can be read
    // back.
    return *AudioBuffer::monoFloat(16000, {&sample, 1});
}

float numberOf(const AudioBuffer& buffer) {
    return buffer.channel<float>(0)[0];
}

TEST(LiveAudioStream, KeepsTheNewestBuffersAndSaysWhenItDropsOne) {
    LiveAudioStream stream;
    const size_t total = LiveAudioStream::kRecorderCapacity + 5;
    for (size_t i = 0; i < total; ++i) {
        // The first kRecorderCapacity yields fit. Each of the five after them drops the oldest, so
        // buffers 0 to 4 are lost.
        EXPECT_EQ(stream.yield(numbered(static_cast<float>(i))), i >= LiveAudioStream::kRecorderCapacity)
            << i;
    }
    stream.finish();
    EXPECT_FALSE(stream.yield(numbered(-1))) << "ignored after finish";
    std::vector<float> seen;
    // A zero timeout does not wait, and an empty result ends the loop once the queue is drained.
    while (auto buffer = stream.next(0ms)) {
        seen.push_back(numberOf(*buffer));
    }
    ASSERT_EQ(seen.size(), LiveAudioStream::kRecorderCapacity);
    EXPECT_EQ(seen.front(), 5.0f);
    EXPECT_EQ(seen.back(), static_cast<float>(total - 1));
    EXPECT_TRUE(stream.ended());
}

TEST(LiveAudioStream, AWaitingConsumerGetsEachBufferThenTheEnd) {
    LiveAudioStream stream;
    EXPECT_FALSE(stream.next(10ms)) << "nothing yet";
    EXPECT_FALSE(stream.ended());
    std::vector<float> seen;
    std::thread consumer([&] {
        // Without a timeout, next blocks until a buffer arrives or finish is called. The loop ends
        // only after finish and a full drain.
        while (auto buffer = stream.next()) {
            seen.push_back(numberOf(*buffer));
        }
    });
    for (int i = 0; i < 20; ++i) {
        stream.yield(numbered(static_cast<float>(i)));
    }
    stream.finish();
    consumer.join();
    ASSERT_EQ(seen.size(), 20u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], static_cast<float>(i));
    }
}

TEST(LiveAudioStream, ABoundInTimeHoldsWhateverTheBlockSize) {
    // Half a second of audio in blocks of 20 ms and of 250 ms: the same span is kept either way.
    for (const size_t frames : {320u, 4000u}) {
        SCOPED_TRACE(frames);
        LiveAudioStream stream(1000, 0.5);
        const std::vector<float> block(frames, 0.0f);
        // 32000 frames give 100 blocks of 320 or 8 blocks of 4000.
        const size_t blocks = 16000 * 2 / frames;  // two seconds
        size_t dropped = 0;
        for (size_t i = 0; i < blocks; ++i) {
            dropped += stream.yield(*AudioBuffer::monoFloat(16000, block));
        }
        stream.finish();
        double seconds = 0;
        while (auto buffer = stream.next(0ms)) {
            seconds += buffer->frameLength() / 16000.0;
        }
        EXPECT_NEAR(seconds, 0.5, 1e-9);
        // Half a second keeps 25 blocks of 320, dropping 75, or 2 blocks of 4000, dropping 6.
        EXPECT_EQ(dropped, blocks - static_cast<size_t>(0.5 * 16000 / frames));
    }
    // A block longer than the bound is still delivered, alone.
    LiveAudioStream stream(1000, 0.1);
    EXPECT_FALSE(stream.yield(numbered(1)));
    // 3200 frames last 0.2 s, over the 0.1 s bound. The earlier buffer is dropped and the long one
    // is kept alone.
    EXPECT_TRUE(stream.yield(*AudioBuffer::monoFloat(16000, std::vector<float>(3200, 0.0f))));
    ASSERT_TRUE(stream.next(0ms));
    EXPECT_FALSE(stream.next(0ms));
}

}  // namespace
}  // namespace duzuruz
