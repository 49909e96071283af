/*
 * Runs a Goertzel recursion for each log-spaced bin over the newest samples of channel 0, after
 * removing their mean and applying a Hann window. Each bin's power becomes a level in 0..1, and
 * the stored spectrum moves toward that level. The window and the per-bin coefficients are cached,
 * so spectrum calls both prepare methods before the recursion and they rebuild only when the
 * length or the rate changes.
 */
#include "core/audio/SpectrumAnalyzer.hpp"

#include <algorithm>
#include <cmath>

namespace duzuruz {

namespace {

constexpr float twoPi = 6.283185f;
constexpr size_t binCount = WaveformFrame::binCount;
// Bins run through the recursion this many at a time: independent chains keep the pipeline full and
// vectorise, where one bin after another would wait on each multiply-add.
constexpr size_t lanes = 24;
static_assert(binCount % lanes == 0);

float binPosition(size_t bin) {
    return static_cast<float>(bin) / static_cast<float>(binCount - 1);
}

}  // namespace

float SpectrumAnalyzer::binFrequency(size_t bin, float rate) {
    const float top = 0.45f * rate;
    // frequency = 60·base^t for t from 0 to 1, so bin 0 is 60 Hz and the last bin is 60·base. At
    // 48000 Hz, top is 21600, which is at least 8000, so base is 133.33 and the last bin is 8000
    // Hz.
    const float base = top < 8000.0f ? top / 60.0f : 133.33333f;
    return 60.0f * std::pow(base, std::min(binPosition(bin), 1.0f));
}

void SpectrumAnalyzer::prepareWindow(size_t length) {
    if (hannWindow_.size() == length) {
        return;
    }
    // A length of 1 keeps its single weight at 1, since the formula would divide by zero.
    hannWindow_.assign(length, 1.0f);
    if (length >= 2) {
        const auto last = static_cast<float>(length - 1);
        for (size_t k = 0; k < length; ++k) {
            hannWindow_[k] = 0.5f - 0.5f * std::cos(twoPi * static_cast<float>(k) / last);
        }
    }
}

void SpectrumAnalyzer::prepareCoefficients(float rate) {
    // Starts at 0, a rate spectrum never passes, so the first call always builds the coefficients.
    if (coefficientRate_ == rate) {
        return;
    }
    for (size_t b = 0; b < binCount; ++b) {
        coefficients_[b] = 2.0f * std::cos(binFrequency(b, rate) * twoPi / rate);
    }
    coefficientRate_ = rate;
}

WaveformFrame::Spectrum SpectrumAnalyzer::spectrum(const AudioBuffer& buffer) {
    const auto samples = buffer.channel<float>(0);
    if (!samples || samples.empty() || !(buffer.sampleRate() > 0)) {
        return smoothed_;
    }
    const size_t n = samples.count;
    const size_t m = std::min(n, maxAnalysisLength);
    const auto rate = static_cast<float>(buffer.sampleRate());
    prepareWindow(m);
    prepareCoefficients(rate);

    float sum = 0;
    // Only the last m samples are used: a 4096-frame block analyses frames 2048 to 4095.
    for (size_t k = n - m; k < n; ++k) {
        sum += samples[k];
    }
    const float mean = sum / static_cast<float>(m);
    windowed_.resize(m);
    for (size_t k = 0; k < m; ++k) {
        windowed_[k] = (samples[n - m + k] - mean) * hannWindow_[k];
    }

    for (size_t first = 0; first < binCount; first += lanes) {
        float coeff[lanes];
        float s1[lanes] = {};
        float s2[lanes] = {};
        std::copy_n(coefficients_.begin() + static_cast<std::ptrdiff_t>(first), lanes, coeff);
        for (const float w : windowed_) {
            for (size_t j = 0; j < lanes; ++j) {
                const float s = coeff[j] * s1[j] + w - s2[j];
                s2[j] = s1[j];
                s1[j] = s;
            }
        }
        for (size_t j = 0; j < lanes; ++j) {
            const size_t b = first + j;
            const float t = binPosition(b);
            // This is the Goertzel squared magnitude of the bin; scaling by 2/m turns it into an
            // amplitude independent of block length.
            const float power = s2[j] * s2[j] + s1[j] * s1[j] - s2[j] * (coeff[j] * s1[j]);
            const float amplitude = 2.0f * std::sqrt(std::max(power, 0.0f)) / static_cast<float>(m);
            // The level runs linearly in dB, plus up to 9 dB of tilt toward high bins. At bin 0,
            // −68 dB maps to 0 and −12 dB to 1; at the last bin, 1 is reached at −21 dB.
            const float target = std::clamp(
                (9.0f * t + 20.0f * std::log10(std::max(amplitude, 1e-7f)) + 68.0f) / 56.0f, 0.0f, 1.0f);
            float& value = smoothed_[b];
            // A rise closes 56% of the gap per block and a fall only 14%, so peaks show at once
            // and fade over several blocks.
            value += (target - value) * (value < target ? 0.56f : 0.14f);
        }
    }
    return smoothed_;
}

}  // namespace duzuruz
