/*
 * Hands audio blocks to an analysis thread through a one-slot mailbox. consume copies a block into
 * the slot, replacing any block that waits there. run takes the newest block, computes its level
 * and frame outside the lock, and delivers them only if no reset has bumped the generation
 * meanwhile. reset empties the slot, asks run to rest the band splitter, and waits out any handler
 * call in progress. The destructor sets quitting_ and joins the thread.
 */
#include "core/audio/AudioVisualizationPipeline.hpp"

#include "core/audio/Tone.hpp"
#include "core/audio/WaveformSampler.hpp"

#include <chrono>
#include <cstdio>
#include <ostream>

namespace duzuruz {

AudioVisualizationPipeline::AudioVisualizationPipeline(FrameHandler onFrame)
    : onFrame_(std::move(onFrame)), thread_([this] { run(); }) {}

AudioVisualizationPipeline::~AudioVisualizationPipeline() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so run, which checks it before it waits, cannot miss the wake-up.
        quitting_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void AudioVisualizationPipeline::consume(const AudioBuffer& block) {
    // Copied before the lock is taken, so the allocation never holds up the analysis thread.
    auto copy = block.detachedCopy();
    if (!copy) {
        return;
    }
    std::optional<PendingFrame> replaced;
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        replaced.swap(pending_);
        pending_.emplace(PendingFrame{std::move(*copy), generation_});
        // Only the first block after the thread went idle wakes it; while isDraining_ is true, run
        // loops back to the slot without waiting.
        wake = !isDraining_;
        isDraining_ = true;
    }
    if (wake) {
        wake_.notify_one();
    }
    // `replaced` is released here, outside the lock.
}

void AudioVisualizationPipeline::reset() {
    {
        std::lock_guard guard(lock_);
        // A block that run has already taken keeps the old generation and is dropped at its check.
        ++generation_;
        pending_.reset();
        resetRequested_ = true;
        isDraining_ = true;
    }
    wake_.notify_one();
    // A delivery that passed its generation check before the bump may still be in the handler: wait it out,
    // so a frame the caller sends next (the silent one of a stop) cannot be overtaken by a stale one.
    std::lock_guard delivering(deliveryLock_);
}

void AudioVisualizationPipeline::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        // isDraining_ is cleared under the lock just before sleeping, so the next consume knows it
        // must notify.
        if (!pending_ && !resetRequested_ && !quitting_) {
            isDraining_ = false;
            wake_.wait(guard, [this] { return pending_ || resetRequested_ || quitting_; });
        }
        if (quitting_) {
            return;
        }
        // A reset comes before any block offered after it, even when that block arrived during an analysis.
        if (resetRequested_) {
            resetRequested_ = false;
            // The splitter is reset with the lock released; only this thread touches it.
            guard.unlock();
            bandSplitter_.reset();
            guard.lock();
            continue;
        }
        {
            const PendingFrame block = std::move(*pending_);
            pending_.reset();
            guard.unlock();
            const float level = WaveformSampler::normalizedLevel(block.buffer);
            const WaveformFrame frame = bandSplitter_.frame(block.buffer);
            // Taken before lock_, matching reset, which bumps the generation under lock_ and then
            // waits on deliveryLock_. A frame that passes its check here therefore finishes its
            // handler call before reset returns.
            std::lock_guard delivering(deliveryLock_);
            guard.lock();
            const bool current = block.generation == generation_;
            guard.unlock();
            // The handler runs with lock_ released, so consume never waits on it.
            if (current && onFrame_) {
                onFrame_(level, frame);
            }
        }  // the block is released outside the lock
        guard.lock();
    }
}

bool AudioVisualizationPipeline::runSelfTest(std::ostream& out) {
    auto quiet = AudioBuffer::make(AudioFormat::float32Mono(48000), 2048);
    auto quieter = AudioBuffer::make(AudioFormat::float32Mono(48000), 2048);
    auto loud = AudioBuffer::make(AudioFormat::float32Mono(48000), 2048);
    if (!quiet || !quieter || !loud) {
        out << "FAIL: latest-frame visualization backpressure\n";
        return false;
    }
    for (auto* buffer : {&*quiet, &*quieter, &*loud}) {
        buffer->setFrameLength(2048);
    }
    fillSine(*quiet, 0.018f, 220);
    fillSine(*quieter, 0.012f, 220);
    fillSine(*loud, 0.82f, 1200);

    std::mutex testLock;
    std::condition_variable loudArrived;
    int delivered = 0;
    bool sawLoud = false;
    AudioVisualizationPipeline pipeline([&](float level, const WaveformFrame&) {
        std::lock_guard guard(testLock);
        ++delivered;
        if (level > 0.75f && !sawLoud) {
            sawLoud = true;
            loudArrived.notify_all();
        }
    });

    // Eighty quiet blocks at two alternating levels, offered back to back with no wait.
    for (int j = 0; j < 80; ++j) {
        pipeline.consume(j % 2 == 1 ? *quiet : *quieter);
    }
    const auto start = std::chrono::steady_clock::now();
    pipeline.consume(*loud);
    bool timedOut = false;
    int deliveredCount = 0;
    bool loudSeen = false;
    {
        std::unique_lock guard(testLock);
        timedOut = !loudArrived.wait_for(guard, std::chrono::seconds(1), [&] { return sawLoud; });
        deliveredCount = delivered;
        loudSeen = sawLoud;
    }
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pipeline.reset();

    // Fewer than 81 deliveries means at least one of the 81 offered blocks was coalesced.
    const bool passed = !timedOut && loudSeen && elapsed < 1000.0 && deliveredCount < 81;
    char text[96];
    std::snprintf(text, sizeof text, "backpressure (%d delivered, %.0f ms)", deliveredCount, elapsed);
    out << (passed ? "PASS" : "FAIL") << ": latest-frame visualization " << text << '\n';
    return passed;
}

}  // namespace duzuruz
