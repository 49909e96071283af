/*
 * Derives a level and a bucketed waveform from a block's channel 0. It also runs a self-test that
 * feeds generated sines through those functions, the band splitter and the spectrum analyser. The
 * self-test reuses one 2048-frame, 48 kHz buffer and resets each analyser before each tone, so an
 * earlier tone leaves no filter state. It ends with a timing check on the splitter.
 */
#include "core/audio/WaveformSampler.hpp"

#include "core/audio/Buckets.hpp"
#include "core/audio/Tone.hpp"
#include "core/audio/WaveformBandSplitter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>

namespace duzuruz::WaveformSampler {

float normalizedLevel(const AudioBuffer& buffer) {
    const auto samples = buffer.channel<float>(0);
    if (!samples || samples.empty()) {
        return 0;
    }
    const size_t n = samples.count;
    // Below 1024 frames the stride is 1, so every sample is read. A 2048-frame block reads every
    // 4th sample, 512 reads in all.
    const size_t step = n < 512 ? 1 : n / 512;
    float sumOfSquares = 0;
    size_t taken = 0;
    for (size_t k = 0; k < n; k += step, ++taken) {
        sumOfSquares += samples[k] * samples[k];
    }
    // taken counts the reads actually made, so the mean stays correct when n is not a multiple of
    // step.
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(taken));
    // −55 dBFS maps to 0 and 0 dBFS to 1. The 1e-6 floor keeps log10 finite on silence.
    return std::clamp((20.0f * std::log10(std::max(rms, 1e-6f)) + 55.0f) / 55.0f, 0.0f, 1.0f);
}

WaveformFrame::Samples signedSamples(const AudioBuffer& buffer) {
    WaveformFrame::Samples result{};
    const auto samples = buffer.channel<float>(0);
    if (!samples || samples.empty()) {
        return result;
    }
    const auto means = buckets::means<float>(samples, samples.count, result.size());
    // Subtracting the mean of the bucket means centres the trace, so a DC offset does not shift
    // it.
    const float mean = std::accumulate(means.begin(), means.end(), 0.0f) / static_cast<float>(means.size());
    std::transform(means.begin(), means.end(), result.begin(),
                   [mean](float v) { return std::clamp(v - mean, -1.0f, 1.0f); });
    return result;
}

namespace {

float rms(const WaveformFrame::Samples& values) {
    float sum = 0;
    for (const float v : values) {
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<float>(values.size()));
}

enum class Band { low, mid, high };

Band dominantBand(const WaveformFrame& frame) {
    const float low = rms(frame.low);
    const float mid = rms(frame.mid);
    const float high = rms(frame.high);
    // Ties go to the lower band: high must beat both other bands strictly, and mid must beat low
    // strictly.
    if (high > low && high > mid) {
        return Band::high;
    }
    return mid > low ? Band::mid : Band::low;
}

size_t spectrumThird(const WaveformFrame::Spectrum& spectrum) {
    const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    // Peak bin index × 3 / 192: bins 0–63 give 0, 64–127 give 1, 128–191 give 2. On equal peaks
    // the first maximum counts.
    return static_cast<size_t>(peak) * 3 / spectrum.size();
}

bool report(std::ostream& out, bool passed, const std::string& check) {
    out << (passed ? "PASS" : "FAIL") << ": " << check << '\n';
    return passed;
}

}  // namespace

bool runSelfTest(std::ostream& out) {
    auto made = AudioBuffer::make(AudioFormat::float32Mono(48000), 2048);
    if (!made) {
        out << "FAIL: PCM waveform sampling\n";
        return false;
    }
    AudioBuffer& buffer = *made;
    buffer.setFrameLength(2048);
    bool allPassed = true;

    fillSine(buffer, 0.25f, 440);
    const auto signedValues = signedSamples(buffer);
    const auto [minimum, maximum] = std::minmax_element(signedValues.begin(), signedValues.end());
    const float mean = std::accumulate(signedValues.begin(), signedValues.end(), 0.0f) /
                       static_cast<float>(signedValues.size());
    allPassed &= report(
        out, signedValues.size() == 384 && *maximum > 0.2f && *minimum < -0.2f && std::abs(mean) < 0.0001f,
        "signed PCM waveform sampling");

    {
        // Changes the original after copying and checks that the copy still holds the old sample.
        // The sample is then restored.
        const auto first = buffer.channel<float>(0);
        const float original = first[0];
        const auto copy = buffer.detachedCopy();
        first[0] = 0.99f;
        const bool detached = copy && copy->channel<float>(0)[0] == original;
        first[0] = original;
        allPassed &= report(out, detached, "detached audio-buffer ownership");
    }

    WaveformBandSplitter splitter;
    bool separated = true;
    for (const auto& [frequency, expected] :
         {std::pair{100.0f, Band::low}, {700.0f, Band::mid}, {7000.0f, Band::high}}) {
        // Reset before each tone, so the previous frequency's filter and smoothing state cannot
        // decide the result.
        splitter.reset();
        fillSine(buffer, 0.25f, frequency);
        separated = separated && dominantBand(splitter.frame(buffer)) == expected;
    }
    allPassed &= report(out, separated, "low/mid/high band separation");

    SpectrumAnalyzer analyzer;
    bool isolated = true;
    for (const auto& [frequency, expected] :
         {std::pair{100.0f, size_t{0}}, {800.0f, size_t{1}}, {5000.0f, size_t{2}}}) {
        analyzer.reset();
        fillSine(buffer, 0.25f, frequency);
        isolated = isolated && spectrumThird(analyzer.spectrum(buffer)) == expected;
    }
    allPassed &= report(out, isolated, "log-spectrum bass/mid/high isolation");

    splitter.reset();
    constexpr int rounds = 12;
    const auto start = std::chrono::steady_clock::now();
    volatile float sink = 0;  // keeps the work from being optimised away
    for (int i = 0; i < rounds; ++i) {
        sink = sink + splitter.frame(buffer).spectrum[0];
    }
    // The mean time per frame over 12 rounds; above 35 ms the check fails.
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    char text[64];
    std::snprintf(text, sizeof text, "visual analysis %.2f ms/frame", milliseconds);
    allPassed &= report(out, milliseconds < 35.0, text);
    return allPassed;
}

}  // namespace duzuruz::WaveformSampler
