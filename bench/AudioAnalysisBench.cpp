#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/SpectrumAnalyzer.hpp"
#include "core/audio/Tone.hpp"
#include "core/audio/WaveformBandSplitter.hpp"
#include "core/audio/WaveformSampler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

namespace duzuruz {
namespace {

// 2048 frames of speech-like noise at 48 kHz: what one capture block of a laptop microphone looks like.
AudioBuffer block(uint32_t frames = 2048) {
    auto buffer = *AudioBuffer::make(AudioFormat::float32Mono(48000), frames);
    buffer.setFrameLength(frames);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.05f);
    auto samples = buffer.samples<float>();
    for (size_t k = 0; k < samples.size(); ++k) {
        samples[k] = 0.2f * std::sin(0.03f * static_cast<float>(k)) + noise(random);
    }
    return buffer;
}

void BM_BandSplitterFrame(benchmark::State& state) {
    const auto input = block();
    WaveformBandSplitter splitter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(splitter.frame(input));
    }
}
BENCHMARK(BM_BandSplitterFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_SpectrumAnalyzer(benchmark::State& state) {
    const auto input = block();
    SpectrumAnalyzer analyzer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyzer.spectrum(input));
    }
}
BENCHMARK(BM_SpectrumAnalyzer)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Reference for the two above: the same 192 Goertzel bins over the same windowed block, one bin after
// another, as the recursion is usually written.
void BM_Reference_GoertzelBinByBin(benchmark::State& state) {
    const auto input = block();
    const auto samples = input.samples<float>();
    const size_t m = samples.size();
    std::vector<float> windowed(m);
    for (size_t k = 0; k < m; ++k) {
        windowed[k] = samples[k] * (0.5f - 0.5f * std::cos(6.283185f * static_cast<float>(k) / (m - 1)));
    }
    std::vector<float> coefficients(192);
    for (size_t b = 0; b < 192; ++b) {
        coefficients[b] = 2.0f * std::cos(SpectrumAnalyzer::binFrequency(b, 48000) * 6.283185f / 48000);
    }
    std::vector<float> amplitudes(192);
    for (auto _ : state) {
        for (size_t b = 0; b < 192; ++b) {
            float s1 = 0, s2 = 0;
            for (const float w : windowed) {
                const float s = coefficients[b] * s1 + w - s2;
                s2 = s1;
                s1 = s;
            }
            amplitudes[b] = std::sqrt(std::max(s2 * s2 + s1 * s1 - s2 * (coefficients[b] * s1), 0.0f));
        }
        benchmark::DoNotOptimize(amplitudes.data());
    }
}
BENCHMARK(BM_Reference_GoertzelBinByBin)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// What the audio thread pays per block: one detached copy and a short lock, while analysis runs elsewhere.
void BM_PipelineConsume(benchmark::State& state) {
    const auto input = block();
    AudioVisualizationPipeline pipeline([](float, const WaveformFrame&) {});
    for (auto _ : state) {
        pipeline.consume(input);
    }
}
BENCHMARK(BM_PipelineConsume)->Unit(benchmark::kMicrosecond);

// Reference for the above: the copy alone.
void BM_Reference_DetachedCopy(benchmark::State& state) {
    const auto input = block();
    for (auto _ : state) {
        benchmark::DoNotOptimize(input.detachedCopy());
    }
}
BENCHMARK(BM_Reference_DetachedCopy)->Unit(benchmark::kMicrosecond);

// Delivery latency of the newest block under the self-test's load: 80 quiet blocks offered back to back,
// then a loud one; the time runs from offering the loud block until its frame is delivered.
void BM_PipelineNewestBlockLatency(benchmark::State& state) {
    auto quiet = block();
    auto loud = block();
    fillSine(loud, 0.82f, 1200);
    std::mutex mutex;
    std::condition_variable arrived;
    bool sawLoud = false;
    AudioVisualizationPipeline pipeline([&](float level, const WaveformFrame&) {
        if (level > 0.75f) {
            std::lock_guard guard(mutex);
            sawLoud = true;
            arrived.notify_all();
        }
    });
    for (auto _ : state) {
        pipeline.reset();
        {
            std::lock_guard guard(mutex);
            sawLoud = false;
        }
        for (int j = 0; j < 80; ++j) {
            pipeline.consume(quiet);
        }
        const auto start = std::chrono::steady_clock::now();
        pipeline.consume(loud);
        std::unique_lock guard(mutex);
        arrived.wait(guard, [&] { return sawLoud; });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_PipelineNewestBlockLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace duzuruz
