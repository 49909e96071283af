/*
 * Passes each sample of channel 0 through a DC-removing one-pole filter and two one-pole
 * low-passes. Low is the lower low-pass, mid is the difference between the two, and high is what
 * lies above the upper one. Each band is then averaged into the frame's time buckets, and the
 * spectrum is added. Filter states are copied in and out around the loop, so the next block
 * continues from them.
 */
#include "core/audio/WaveformBandSplitter.hpp"

#include "core/audio/Buckets.hpp"

#include <algorithm>
#include <cmath>

namespace duzuruz {

namespace {

void reduceInto(const std::vector<float>& values, WaveformFrame::Samples& out) {
    // With fewer samples than buckets, neighbouring buckets repeat values; clamping keeps each
    // bucket in −1..1.
    const auto means = buckets::means<float>(values, values.size(), out.size());
    std::transform(means.begin(), means.end(), out.begin(),
                   [](float v) { return std::clamp(v, -1.0f, 1.0f); });
}

}  // namespace

WaveformFrame WaveformBandSplitter::frame(const AudioBuffer& buffer) {
    const auto samples = buffer.channel<float>(0);
    if (!samples || samples.empty() || !(buffer.sampleRate() > 0)) {
        return WaveformFrame::zero();
    }
    const auto r = static_cast<float>(buffer.sampleRate());
    // Each gain is 1 − exp(−2π·fc/rate): 157.08 = 2π·25, 1382.3 = 2π·220 and 15707.96 = 2π·2500.
    // At 48000 Hz, gainDC ≈ 0.00327.
    const float gainDC = 1.0f - std::exp(-157.07962f / r);
    const float gainLow = 1.0f - std::exp(-1382.3007f / r);
    const float gainMid = 1.0f - std::exp(-15707.963f / r);

    const size_t n = samples.count;
    full_.resize(n);
    low_.resize(n);
    mid_.resize(n);
    high_.resize(n);
    // Locals let the compiler keep the states in registers through the loop.
    float dc = dcState_;
    float lowPass = lowState_;
    float midLowPass = midLowPassState_;
    for (size_t k = 0; k < n; ++k) {
        const float x = samples[k];
        dc += gainDC * (x - dc);
        const float h = x - dc;
        lowPass += gainLow * (h - lowPass);
        midLowPass += gainMid * (h - midLowPass);
        full_[k] = h;
        low_[k] = lowPass;
        mid_[k] = midLowPass - lowPass;
        // low + mid + high adds back up to h, the full signal.
        high_[k] = h - midLowPass;
    }
    dcState_ = dc;
    lowState_ = lowPass;
    midLowPassState_ = midLowPass;

    WaveformFrame frame;
    reduceInto(full_, frame.full);
    reduceInto(low_, frame.low);
    reduceInto(mid_, frame.mid);
    reduceInto(high_, frame.high);
    frame.spectrum = spectrumAnalyzer_.spectrum(buffer);
    return frame;
}

void WaveformBandSplitter::reset() {
    dcState_ = 0;
    lowState_ = 0;
    midLowPassState_ = 0;
    spectrumAnalyzer_.reset();
}

}  // namespace duzuruz
