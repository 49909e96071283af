#include "services/audio/AudioRecorder.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private sound server whose default microphone delivers a steady tone.
class ToneSoundServer {
  public:
    ToneSoundServer() {
        char pattern[] = "/tmp/duzuruz-bench-XXXXXX";
        if (!::mkdtemp(pattern)) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = pattern;
        const std::string script = DUZURUZ_SCRIPTS "/test-sound-server";
        if (std::system((script + " start " + dir_.string() + " >" + (dir_ / "address").string()).c_str()) !=
            0) {
            throw std::runtime_error("the sound server did not start");
        }
        std::ifstream in(dir_ / "address");
        std::string address;
        std::getline(in, address);
        ::setenv("PULSE_SERVER", address.c_str(), 1);
        ::setenv("TMPDIR", dir_.c_str(), 1);
        // A sine source delivers steadily, as a hardware microphone does (the test rig's remapped monitor
        // hears only what plays, after the null sink's latency).
        if (std::system("pactl load-module module-sine-source source_name=sine rate=48000 frequency=440 "
                        ">/dev/null && pactl set-default-source sine") != 0) {
            throw std::runtime_error("the sine source did not load");
        }
    }
    ~ToneSoundServer() {
        std::system((DUZURUZ_SCRIPTS "/test-sound-server stop " + dir_.string()).c_str());
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

  private:
    fs::path dir_;
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Key press to first captured block: start() until the first block reaches the recorder.
void BM_RecorderStartToFirstBuffer(benchmark::State& state) {
    ToneSoundServer server;
    AudioRecorder recorder;
    double worst = 0;
    for (auto _ : state) {
        recorder.start();
        while (recorder.statistics().framesCaptured == 0) {
            std::this_thread::sleep_for(1ms);
        }
        const double seconds = std::chrono::duration<double>(recorder.statistics().firstBufferAfter).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        recorder.cancel();
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_RecorderStartToFirstBuffer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Five seconds of recording: the longest the audio thread spent in our handler, and the CPU the
// process used meanwhile (capture, file, analysis) as a share of one core.
void BM_RecordingFiveSeconds(benchmark::State& state) {
    ToneSoundServer server;
    AudioRecorder recorder;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        recorder.start();
        std::this_thread::sleep_for(5s);
        recorder.cancel();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.counters["cpu_percent_of_one_core"] = 100 * (cpuSeconds() - cpuBefore) / wall;
        state.counters["slowest_handler_us"] =
            std::chrono::duration<double, std::micro>(recorder.statistics().slowestBufferHandler).count();
    }
}
BENCHMARK(BM_RecordingFiveSeconds)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace duzuruz
