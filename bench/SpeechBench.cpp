// How fast the recogniser decodes with its model loaded: seconds of audio per second of decoding.
#include "services/speech/Transcriber.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::string kRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";  // 7.1 s
constexpr double kAudioSeconds = 7.1;

void BM_TranscribeDetailedModelLoaded(benchmark::State& state) {
    duzuruz::Transcriber transcriber("en-US");
    transcriber.transcribeDetailed(kRecording, {});  // loads the model
    for (auto _ : state) {
        benchmark::DoNotOptimize(transcriber.transcribeDetailed(kRecording, {}));
    }
    state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscribeDetailedModelLoaded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The same without the n-best alternatives: what the review work costs on top of recognition.
void BM_TranscribeWithoutAlternativesModelLoaded(benchmark::State& state) {
    duzuruz::Transcriber::Options options;
    options.maxAlternatives = 0;
    duzuruz::Transcriber transcriber("en-US", options);
    transcriber.transcribeDetailed(kRecording, {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(transcriber.transcribeDetailed(kRecording, {}));
    }
    state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscribeWithoutAlternativesModelLoaded)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);

}  // namespace
