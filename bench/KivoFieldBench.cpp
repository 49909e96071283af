#include "core/visuals/KivoField.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using duzuruz::KivoFieldSimulation;
using duzuruz::UIState;

// A voiced stretch at moment `t`: a few harmonics under a syllable envelope, and a spectrum with three
// formant bumps that wander, as the analysis delivers them while someone speaks.
struct SpeechInput {
    std::array<float, KivoFieldSimulation::sampleCount> samples{};
    std::array<float, KivoFieldSimulation::spectrumCount> spectrum{};
    float level = 0;

    explicit SpeechInput(double t) {
        constexpr double twoPi = 2 * std::numbers::pi;
        const double syllable = 0.55 + 0.45 * std::sin(twoPi * 3.1 * t);
        for (size_t i = 0; i < samples.size(); ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(samples.size());
            samples[i] = static_cast<float>(syllable * (0.4 * std::sin(twoPi * 6 * x + 40 * t) +
                                                        0.2 * std::sin(twoPi * 17 * x + 90 * t)));
        }
        const double formants[] = {0.12 + 0.03 * std::sin(2 * t), 0.38 + 0.06 * std::sin(3 * t),
                                   0.66 + 0.05 * std::cos(2.5 * t)};
        for (size_t i = 0; i < spectrum.size(); ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(spectrum.size());
            double v = 0.08 * (1 - u);
            for (size_t f = 0; f < std::size(formants); ++f) {
                const double d = (u - formants[f]) / 0.05;
                v += (0.8 - 0.2 * static_cast<double>(f)) * std::exp(-d * d);
            }
            spectrum[i] = static_cast<float>(syllable * v);
        }
        level = static_cast<float>(0.35 + 0.3 * syllable);
    }
};

// Forty frames of changing speech, fed round-robin as the audio thread would between frames.
std::vector<SpeechInput> speech() {
    std::vector<SpeechInput> inputs;
    for (int k = 0; k < 40; ++k) {
        inputs.emplace_back(k / 60.0);
    }
    return inputs;
}

// 60 Hz frames in one state, fed speech (or silence): simulation and every render point. Returns the number
// of points of the last frame.
size_t runFrames(benchmark::State& state, UIState lifecycle, bool silent) {
    const auto inputs = speech();
    KivoFieldSimulation field(0);
    std::vector<KivoFieldSimulation::RenderPoint> points;
    double now = 0;
    size_t k = 0;
    for (auto _ : state) {
        const SpeechInput& in = inputs[k++ % inputs.size()];
        if (silent) {
            field.update(std::span<const float>{}, std::span<const float>{}, 0.0f, lifecycle);
        } else {
            field.update(std::span<const float>(in.samples), std::span<const float>(in.spectrum), in.level,
                         lifecycle);
        }
        now += 1.0 / 60;
        field.frame(now, points);
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    return points.size();
}

// One 60 Hz frame while someone speaks.
void BM_KivoFieldFrameWhileSpeaking(benchmark::State& state) {
    state.counters["points"] = static_cast<double>(runFrames(state, UIState::recording, false));
}
BENCHMARK(BM_KivoFieldFrameWhileSpeaking)->Unit(benchmark::kMicrosecond);

// The same frame in each state: 0 idle with silence, 1 recording, 2 processing, 3 ready, the last three with
// the speech still fading out of the smoothed spectrum.
void BM_KivoFieldFrameByState(benchmark::State& state) {
    const auto lifecycle = static_cast<UIState>(state.range(0));
    runFrames(state, lifecycle, lifecycle == UIState::idle);
}
BENCHMARK(BM_KivoFieldFrameByState)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The parts of a frame on their own, to see where its time goes.
void BM_KivoFieldSimulateParticles(benchmark::State& state) {
    const SpeechInput in(0.3);
    KivoFieldSimulation field(0);
    std::copy(in.spectrum.begin(), in.spectrum.end(), field.spectrumWave().begin());
    std::copy(in.samples.begin(), in.samples.end(), field.wave().begin());
    for (auto _ : state) {
        field.simulateParticles(0.5f, UIState::recording, 1.0f / 60);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KivoFieldSimulateParticles)->Unit(benchmark::kMicrosecond);

void BM_KivoFieldMakeRenderPoints(benchmark::State& state) {
    const SpeechInput in(0.3);
    KivoFieldSimulation field(0);
    std::copy(in.spectrum.begin(), in.spectrum.end(), field.spectrumWave().begin());
    std::copy(in.samples.begin(), in.samples.end(), field.wave().begin());
    std::vector<KivoFieldSimulation::RenderPoint> points;
    for (auto _ : state) {
        field.makeRenderPoints(0.5f, UIState::recording, points);
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KivoFieldMakeRenderPoints)->Unit(benchmark::kMicrosecond);

}  // namespace
