#include "core/audio/AudioVisualModel.hpp"
#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/Tone.hpp"
#include "core/audio/WaveformBandSplitter.hpp"
#include "core/audio/WaveformSampler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

AudioBuffer tone(uint32_t frames, float amplitude, float frequency) {
    return toneBuffer(AudioFormat::float32Mono(48000), frames, amplitude, frequency);
}

// Records what the pipeline delivers; can hold the analysis thread inside the handler, before it records the
// frame, until released.
class Deliveries {
  public:
    AudioVisualizationPipeline::FrameHandler handler() {
        return [this](float level, const WaveformFrame& frame) {
            std::unique_lock guard(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !holding_; });
            record(level, frame);
        };
    }
    // A frame from elsewhere, as the silent one a stop sends.
    void note(float level) {
        std::lock_guard guard(mutex_);
        record(level, WaveformFrame::zero());
    }
    void hold() {
        std::lock_guard guard(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard guard(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits up to ten seconds for `count` recorded frames.
    bool waitFor(size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return levels_.size() >= count; });
    }
    // Waits up to ten seconds for `count` handler calls, held ones included.
    bool waitForEntered(size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return entered_ >= count; });
    }
    std::vector<float> levels() {
        std::lock_guard guard(mutex_);
        return levels_;
    }
    std::vector<WaveformFrame> frames() {
        std::lock_guard guard(mutex_);
        return frames_;
    }

  private:
    void record(float level, const WaveformFrame& frame) {
        levels_.push_back(level);
        frames_.push_back(frame);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    size_t entered_ = 0;
    std::vector<float> levels_;
    std::vector<WaveformFrame> frames_;
};

TEST(AudioVisualizationPipeline, BlocksOfferedDuringAnAnalysisCoalesceToTheNewest) {
    Deliveries deliveries;
    AudioVisualizationPipeline pipeline(deliveries.handler());
    deliveries.hold();
    pipeline.consume(tone(2048, 0.05f, 300));
    ASSERT_TRUE(deliveries.waitForEntered(1));  // the analysis thread is now busy delivering the first block

    std::vector<AudioBuffer> blocks;
    for (int j = 1; j <= 10; ++j) {
        blocks.push_back(tone(2048, 0.08f * static_cast<float>(j), 300));
        pipeline.consume(blocks.back());
    }
    deliveries.release();
    ASSERT_TRUE(deliveries.waitFor(2));
    // One more block after the burst proves nothing else was still queued behind the tenth.
    pipeline.consume(tone(2048, 0.01f, 300));
    ASSERT_TRUE(deliveries.waitFor(3));
    const auto levels = deliveries.levels();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1], WaveformSampler::normalizedLevel(blocks.back()));
}

// As a stop does: reset, then send a silent frame of one's own, which must be the last thing delivered.
TEST(AudioVisualizationPipeline, NothingOfferedBeforeAResetIsDeliveredAfterItReturns) {
    Deliveries deliveries;
    AudioVisualizationPipeline pipeline(deliveries.handler());
    deliveries.hold();
    const auto first = tone(2048, 0.5f, 300);
    pipeline.consume(first);
    ASSERT_TRUE(deliveries.waitForEntered(1));  // past the pipeline's checks, not yet recorded
    pipeline.consume(tone(2048, 0.9f, 300));    // waiting behind it

    std::atomic<bool> resetReturned = false;
    std::thread stopper([&] {
        pipeline.reset();
        resetReturned = true;
        deliveries.note(-1.0f);
    });
    std::this_thread::sleep_for(100ms);  // a reset that does not wait for the handler returns meanwhile
    EXPECT_FALSE(resetReturned) << "reset returned while an older frame was still being delivered";
    deliveries.release();
    stopper.join();

    const auto marker = tone(2048, 0.3f, 300);
    pipeline.consume(marker);
    ASSERT_TRUE(deliveries.waitFor(3));
    const std::vector<float> expected{WaveformSampler::normalizedLevel(first), -1.0f,
                                      WaveformSampler::normalizedLevel(marker)};
    EXPECT_EQ(deliveries.levels(), expected);
}

TEST(AudioVisualizationPipeline, ResetDiscardsABlockInFlight) {
    Deliveries deliveries;
    AudioVisualizationPipeline pipeline(deliveries.handler());
    // In flight or waiting, depending on the scheduler: a ten-second block takes a while to analyse. A
    // scheduler that pauses this thread longer than that lets it be delivered before the reset, which is
    // right; the stop marker tells those frames from the ones that came after.
    pipeline.consume(tone(480000, 0.9f, 300));
    pipeline.reset();
    deliveries.note(-1.0f);
    const size_t before = deliveries.levels().size();
    ASSERT_LE(before, 2u);

    const auto marker = tone(2048, 0.3f, 300);
    pipeline.consume(marker);
    ASSERT_TRUE(deliveries.waitFor(before + 1));
    pipeline.consume(tone(2048, 0.01f, 300));  // flushes anything that might still come
    ASSERT_TRUE(deliveries.waitFor(before + 2));
    const auto levels = deliveries.levels();
    ASSERT_EQ(levels.size(), before + 2);
    EXPECT_EQ(levels[before], WaveformSampler::normalizedLevel(marker));
}

TEST(AudioVisualizationPipeline, AfterResetTheNextFrameStartsFromRest) {
    const auto probe = tone(2048, 0.4f, 900);
    WaveformBandSplitter fresh;
    const WaveformFrame expected = fresh.frame(probe);

    Deliveries deliveries;
    AudioVisualizationPipeline pipeline(deliveries.handler());
    pipeline.consume(tone(4096, 0.7f, 120));
    ASSERT_TRUE(deliveries.waitFor(1));
    // The reset arrives while the analysis thread is busy delivering: it must still bring the analysis
    // back to rest before the probe.
    deliveries.hold();
    pipeline.consume(tone(4096, 0.7f, 2500));
    ASSERT_TRUE(deliveries.waitForEntered(2));
    std::thread resetter([&] {
        pipeline.reset();
        pipeline.consume(probe);
    });
    std::this_thread::sleep_for(50ms);
    deliveries.release();
    resetter.join();
    ASSERT_TRUE(deliveries.waitFor(3));
    EXPECT_EQ(deliveries.frames()[2], expected);
}

TEST(AudioVisualizationPipeline, SelfTestPasses) {
    std::ostringstream out;
    EXPECT_TRUE(AudioVisualizationPipeline::runSelfTest(out)) << out.str();
    EXPECT_EQ(out.str().rfind("PASS: latest-frame visualization backpressure (", 0), 0u) << out.str();
}

TEST(AudioVisualModel, UpdateClampsEveryValue) {
    AudioVisualModel model;
    EXPECT_EQ(model.snapshot(), AudioVisualModel::Snapshot{});
    WaveformFrame frame;
    frame.full[0] = 1.7f;
    frame.full[1] = -3.0f;
    frame.full[2] = 0.25f;
    frame.full[3] = std::numeric_limits<float>::quiet_NaN();
    frame.spectrum[0] = -0.2f;
    frame.spectrum[1] = 0.5f;
    frame.spectrum[2] = 9.0f;
    frame.low.fill(0.3f);  // not kept
    model.update(3.0f, frame);
    const auto& s = model.snapshot();
    EXPECT_EQ(s.waveform[0], 1.0);
    EXPECT_EQ(s.waveform[1], -1.0);
    EXPECT_EQ(s.waveform[2], 0.25);
    EXPECT_EQ(s.waveform[3], 0.0);
    EXPECT_EQ(s.spectrum[0], 0.0);
    EXPECT_EQ(s.spectrum[1], 0.5);
    EXPECT_EQ(s.spectrum[2], 1.0);
    EXPECT_EQ(s.level, 1.0);
    model.update(std::numeric_limits<float>::quiet_NaN(), WaveformFrame::zero());
    EXPECT_EQ(model.snapshot(), AudioVisualModel::Snapshot{});
}

}  // namespace
}  // namespace duzuruz
