#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/audio/SpectrumAnalyzer.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <vector>

namespace duzuruz {

// Splits consecutive blocks into low/mid/high bands with one-pole filters (25 Hz high-pass, 220 Hz and
// 2500 Hz low-passes) whose state carries over, so a stream filters as one continuous signal. One thread
// at a time.
class WaveformBandSplitter {
  public:
    // The frame of the block's first float channel. A block without float samples, without frames or
    // without a sample rate gives the zero frame and advances nothing.
    WaveformFrame frame(const AudioBuffer& buffer);

    // Filters and spectrum back to rest; the analyzer's cached window stays.
    void reset();

    float dcState() const { return dcState_; }
    float lowState() const { return lowState_; }
    float midLowPassState() const { return midLowPassState_; }
    const SpectrumAnalyzer& spectrumAnalyzer() const { return spectrumAnalyzer_; }

  private:
    float dcState_ = 0;
    float lowState_ = 0;
    float midLowPassState_ = 0;
    SpectrumAnalyzer spectrumAnalyzer_;
    std::vector<float> full_, low_, mid_, high_;  // per-sample band values, reused between blocks
};

}  // namespace duzuruz
