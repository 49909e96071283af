#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <array>
#include <vector>

namespace duzuruz {

// A smoothed 192-bin log-frequency spectrum of the newest 2048 samples of each block. Keeps its smoothing
// from block to block; one thread at a time.
class SpectrumAnalyzer {
  public:
    static constexpr size_t maxAnalysisLength = 2048;

    // Updates the smoothed spectrum with the block's first float channel and returns it. A block without
    // float samples, without frames or without a sample rate leaves it unchanged.
    WaveformFrame::Spectrum spectrum(const AudioBuffer& buffer);

    const WaveformFrame::Spectrum& smoothed() const { return smoothed_; }
    // Back to rest; the cached window stays.
    void reset() { smoothed_.fill(0); }

    // The frequency of bin `bin` at sample rate `rate`: 60 Hz up to min(0.45·rate, 8000) Hz, log-spaced.
    static float binFrequency(size_t bin, float rate);

  private:
    void prepareWindow(size_t length);
    void prepareCoefficients(float rate);

    WaveformFrame::Spectrum smoothed_{};
    std::vector<float> hannWindow_;  // rebuilt only when the analysis length changes
    std::vector<float> windowed_;
    float coefficientRate_ = 0;  // the rate `coefficients_` were made for
    std::array<float, WaveformFrame::binCount> coefficients_{};
};

}  // namespace duzuruz
