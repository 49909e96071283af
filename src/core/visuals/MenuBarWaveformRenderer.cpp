/*
 * Turns audio samples into the seven heights of the menu-bar icon: a fixed hill shape scaled by
 * overall loudness, plus mirrored per-bucket energy. A self-test compares silence against a tone.
 */
#include "core/visuals/MenuBarWaveformRenderer.hpp"

#include "core/audio/Buckets.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <vector>

namespace duzuruz {

namespace {

constexpr MenuBarWaveformRenderer::Heights shape = {0.24f, 0.46f, 0.74f, 1.0f, 0.74f, 0.46f, 0.24f};

}  // namespace

MenuBarWaveformRenderer::Heights MenuBarWaveformRenderer::displayAmplitudes(std::span<const float> samples) {
    Heights heights;
    if (samples.empty()) {
        // With no samples the result is the hill at 0.42 of full height: the middle bar is 0.42
        // and the outer bars about 0.10.
        std::transform(shape.begin(), shape.end(), heights.begin(), [](float w) { return 0.42f * w; });
        return heights;
    }
    std::array<float, barCount> energy;
    for (size_t i = 0; i < barCount; ++i) {
        const auto bucket = buckets::range(i, samples.size(), barCount);
        float squares = 0;
        float peak = 0;
        for (size_t k = bucket.begin; k < bucket.end; ++k) {
            squares += samples[k] * samples[k];
            peak = std::max(peak, std::abs(samples[k]));
        }
        const float rms = std::sqrt(squares / static_cast<float>(bucket.size()));
        // tanh keeps each bucket's energy below 1 however loud it is, and silence gives exactly 0.
        energy[i] = std::tanh(8.6f * rms + 1.3f * peak);
    }
    const float base = 0.42f + 0.4f * (std::accumulate(energy.begin(), energy.end(), 0.0f) / barCount);
    for (size_t j = 0; j < barCount; ++j) {
        // Averaging bar j with bar 6 - j makes the heights symmetric. All-zero samples give energy
        // 0 and base 0.42, which is the same result as no samples.
        heights[j] = std::min(1.0f, base * shape[j] + 0.47f * (energy[j] + energy[barCount - 1 - j]) / 2);
    }
    return heights;
}

bool MenuBarWaveformRenderer::runSelfTest(std::ostream& out) {
    const Heights resting = displayAmplitudes({});
    std::vector<float> tone(384);
    for (size_t k = 0; k < tone.size(); ++k) {
        tone[k] = 0.22f * std::sin(0.19f * static_cast<float>(k));
    }
    const Heights loud = displayAmplitudes(tone);

    // The tone must lift the tallest bar above the resting peak of 0.42.
    bool passed =
        resting.size() == barCount && resting.front() < resting[barCount / 2] && loud.size() == barCount &&
        *std::max_element(loud.begin(), loud.end()) > *std::max_element(resting.begin(), resting.end());
    for (size_t j = 0; j < barCount; ++j) {
        passed =
            passed && std::abs(loud[j] - loud[barCount - 1 - j]) <= 0.0001f && loud[j] > 0 && loud[j] <= 1;
    }
    out << (passed ? "PASS" : "FAIL") << ": menu-bar waveform rendering\n";
    return passed;
}

}  // namespace duzuruz
