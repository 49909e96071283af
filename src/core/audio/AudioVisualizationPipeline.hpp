#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/audio/WaveformBandSplitter.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <thread>

namespace duzuruz {

// Moves waveform analysis off the audio thread onto a serial analysis thread of its own, keeping only the
// newest waiting block: a slow analysis costs frame rate, never memory or latency, and the audio thread
// never waits for it. Blocks offered before the last reset() are never delivered once it has returned.
class AudioVisualizationPipeline {
  public:
    // Called on the analysis thread with each delivered frame and its level.
    using FrameHandler = std::function<void(float level, const WaveformFrame& frame)>;

    explicit AudioVisualizationPipeline(FrameHandler onFrame = {});
    // Waits for a running analysis; no handler call happens after it returns. Not from the handler itself.
    ~AudioVisualizationPipeline();
    AudioVisualizationPipeline(const AudioVisualizationPipeline&) = delete;
    AudioVisualizationPipeline& operator=(const AudioVisualizationPipeline&) = delete;

    // Audio thread: takes a detached copy of `block` (the only allocation) and replaces any waiting one.
    // A block that cannot be copied is dropped.
    void consume(const AudioBuffer& block);

    // Discards the waiting block and the one being analysed, and brings the analysis back to rest before
    // it looks at anything newer. Waits for a handler call in progress, so no frame of a block offered
    // before it is delivered once it returns. Not from the audio thread or the handler itself.
    void reset();

    // Prints one line; true when a loud block offered after a burst of quiet ones arrives within a second
    // and at least one of the burst was coalesced.
    static bool runSelfTest(std::ostream& out);

  private:
    struct PendingFrame {
        AudioBuffer buffer;
        uint64_t generation;
    };

    void run();

    FrameHandler onFrame_;
    std::mutex lock_;
    std::mutex deliveryLock_;  // held across a frame's generation check and its handler call; before lock_
    std::condition_variable wake_;
    std::optional<PendingFrame> pending_;
    bool isDraining_ = false;      // the analysis thread has work or is at it: no need to wake it
    bool resetRequested_ = false;  // the analysis state must go back to rest before the next block
    bool quitting_ = false;
    uint64_t generation_ = 0;
    WaveformBandSplitter bandSplitter_;  // used by the analysis thread only
    std::thread thread_;                 // last: starts once everything above exists
};

}  // namespace duzuruz
