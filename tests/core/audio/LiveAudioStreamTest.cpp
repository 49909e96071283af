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
    return *AudioBuffer::monoFloat(16000, {&sample, 1});
}

float numberOf(const AudioBuffer& buffer) {
    return buffer.channel<float>(0)[0];
}

TEST(LiveAudioStream, KeepsTheNewestBuffersAndSaysWhenItDropsOne) {
    LiveAudioStream stream;
    const size_t total = LiveAudioStream::kRecorderCapacity + 5;
    for (size_t i = 0; i < total; ++i) {
        EXPECT_EQ(stream.yield(numbered(static_cast<float>(i))), i >= LiveAudioStream::kRecorderCapacity)
            << i;
    }
    stream.finish();
    EXPECT_FALSE(stream.yield(numbered(-1))) << "ignored after finish";
    std::vector<float> seen;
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

}  // namespace
}  // namespace duzuruz
