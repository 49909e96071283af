// Whole dictations with the real program on a private headless desktop: the time from the release of the
// key to the text delivered (read back from a GTK entry, or from the clipboard when the result waits for
// review), for recordings of about 3, 10 and 30 seconds, in exact mode with the speech model loaded; the
// program's resident memory while it waits for the key and at its peak; its processor use while recording.
// Twice in one run: with the accurate pass following the recording as it is written (the program's way),
// and with the whole file transcribed after the release (DUZURUZ_ACCURATE_PASS=whole-file), for reference.
//   dictation_bench [runs per recording, default 3]      (KIVO_BENCH_ECHO=1 shows the program's lines)
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using duzuruz::test::DictationProgram;

const std::string kSentinel = "bench clipboard sentinel";

struct Clip {
    std::string name;
    fs::path file;
    double seconds = 0;
};

// The LibriVox clips one after another with a short pause between, as one 16 kHz mono recording.
Clip joinReadings(const std::string& name, const std::vector<std::string>& ids, const fs::path& file) {
    constexpr int kRate = 16000;
    std::vector<float> samples;
    for (const auto& id : ids) {
        const auto reading = duzuruz::test::librivox(id);
        SF_INFO info{};
        SNDFILE* in = sf_open(reading.file.c_str(), SFM_READ, &info);
        if (!in || info.samplerate != kRate || info.channels != 1) {
            if (in) {
                sf_close(in);
            }
            throw std::runtime_error("expected 16 kHz mono speech in " + reading.file);
        }
        if (!samples.empty()) {
            samples.insert(samples.end(), kRate / 10, 0.0f);
        }
        const size_t at = samples.size();
        samples.resize(at + static_cast<size_t>(info.frames));
        sf_readf_float(in, samples.data() + at, info.frames);
        sf_close(in);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
    return {name, file, static_cast<double>(samples.size()) / kRate};
}

struct Run {
    double deliveredMs = -1;  // release to the text read back; -1 when it never arrived
    double reportedMs = -1;   // release to the program's own "KIVO hud result" line
    std::string via;          // "entry" or "clipboard"
    double recordingCpu = 0;  // processor time while the key was held, as a share of one core
};

double millisecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

Run dictate(DictationProgram& program, duzuruz::test::TextField& field, duzuruz::test::ClipboardPeer& peer,
            const Clip& clip) {
    field.set("");
    peer.setText(kSentinel);
    const size_t from = program.mark();
    duzuruz::test::xdotool({"keydown", "Alt_R"});
    if (!program.waitFor("KIVO live started", from, 10s)) {
        duzuruz::test::xdotool({"keyup", "Alt_R"});
        throw std::runtime_error("the recording did not start:\n" + program.transcript(from));
    }
    const double cpuAtPress = program.processorSeconds();
    const auto pressed = Clock::now();
    duzuruz::test::soundServer().play(clip.file.string());
    std::this_thread::sleep_for(300ms);  // the tail of the playback on its way through the sound server
    const double cpuAtRelease = program.processorSeconds();
    duzuruz::test::xdotool({"keyup", "Alt_R"});
    // xdotool has sent the release when it exits.
    const auto released = Clock::now();

    Run run;
    run.recordingCpu = (cpuAtRelease - cpuAtPress) / (millisecondsSince(pressed, released) / 1000);
    const auto deadline = released + 180s;
    auto seen = [&](const char* prefix) { return !program.linesStartingWith(prefix, from).empty(); };
    while (Clock::now() < deadline) {
        program.settle(10ms);
        if (!field.text().empty()) {
            run.deliveredMs = millisecondsSince(released, Clock::now());
            run.via = "entry";
            break;
        }
        if (seen("KIVO copied")) {
            while (Clock::now() < deadline) {
                const auto formats = peer.read();
                const auto text = formats.find("text/plain");
                if (text != formats.end() && text->second != kSentinel && !text->second.empty()) {
                    run.deliveredMs = millisecondsSince(released, Clock::now());
                    run.via = "clipboard";
                    break;
                }
            }
            break;
        }
        if (seen("KIVO error ") || seen("KIVO state ready")) {
            break;  // a result that neither arrived nor was copied
        }
    }
    program.waitFor("KIVO finished", from, 60s);
    program.waitFor("KIVO hud result ", from, 30s);
    program.settle(300ms);
    for (size_t i = from; i < program.lines().size(); ++i) {
        if (program.lines()[i].text.rfind("KIVO hud result ", 0) == 0) {
            run.reportedMs = millisecondsSince(released, program.lines()[i].at);
        }
    }
    if (run.deliveredMs < 0) {
        std::fprintf(stderr, "no delivery for %s:\n%s", clip.name.c_str(), program.transcript(from).c_str());
    }
    std::this_thread::sleep_for(600ms);  // no double tap with the next press
    return run;
}

double median(std::vector<double> values) {
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

struct Variant {
    const char* name;
    std::map<std::string, std::string> environment;
};

void measure(const Variant& variant, const std::vector<Clip>& clips, int runs) {
    // Automatic insertion with the clipboard copy on, so a result held back for review is still
    // delivered somewhere to read back.
    DictationProgram program({{"outputMode", "verbatim"}, {"autoCopy", true}, {"saveHistory", false}}, false,
                             variant.environment);
    program.echo(std::getenv("KIVO_BENCH_ECHO") != nullptr);
    program.settle(1s);
    const long launchKiB = program.residentKiB();
    // The studio window opens at launch; closed (Alt+F4), the program waits as an icon in the tray, the way
    // one dictates into another application. Its field would otherwise draw all along, and Mesa's software
    // renderer here takes a good part of both cores for it.
    std::system(
        ("for w in $(xdotool search --pid " + std::to_string(program.pid()) +
         " --name '^Vadavuv Kivo$'); do xdotool windowactivate --sync $w key alt+F4; done >/dev/null 2>&1")
            .c_str());
    program.settle(2s);
    const long idleKiB = program.residentKiB();
    duzuruz::test::TextField field(duzuruz::test::TextField::Toolkit::gtk);
    duzuruz::test::ClipboardPeer peer;

    std::printf("\n%s\n", variant.name);
    std::printf("%-10s %8s %12s %9s %9s %13s %12s %14s  %s\n", "recording", "audio_s", "median_ms", "min_ms",
                "max_ms", "reported_ms", "cpu_rec_%", "rss_after_KiB", "delivered to");
    for (const auto& clip : clips) {
        std::vector<double> delivered, reported, cpu;
        std::string via;
        for (int i = 0; i < runs; ++i) {
            const Run run = dictate(program, field, peer, clip);
            delivered.push_back(run.deliveredMs);
            reported.push_back(run.reportedMs);
            cpu.push_back(run.recordingCpu * 100);
            via += (via.empty() ? "" : ",") + (run.via.empty() ? std::string("none") : run.via);
        }
        const auto [low, high] = std::minmax_element(delivered.begin(), delivered.end());
        std::printf("%-10s %8.2f %12.0f %9.0f %9.0f %13.0f %12.0f %14ld  %s\n", clip.name.c_str(),
                    clip.seconds, median(delivered), *low, *high, median(reported), median(cpu),
                    program.residentKiB(), via.c_str());
    }
    program.settle(1s);
    std::printf(
        "Resident memory (VmRSS): %ld KiB after launch with the studio window open, %ld KiB idle in the tray "
        "with the speech model loaded,\n%ld KiB idle after the dictations, %ld KiB at the peak (VmHWM)\n",
        launchKiB, idleKiB, program.residentKiB(), program.peakResidentKiB());
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        duzuruz::test::Desktop::get();
        duzuruz::test::soundServer();
        duzuruz::test::TempDir work;
        const std::vector<Clip> clips = {
            joinReadings("3 s", {"0880"}, work / "3s.wav"),
            joinReadings("10 s", {"0870", "0880"}, work / "10s.wav"),
            joinReadings("30 s", {"0870", "0880", "0890", "0920", "0930", "0890"}, work / "30s.wav"),
        };
        std::printf(
            "Dictation latency, key release -> text delivered (exact mode, model loaded), %d run%s each\n"
            "median/min/max: key release to the text read back; reported: key release to the program's "
            "result line;\ncpu_rec: processor use while the key was held (median, %% of one core); "
            "rss_after: "
            "VmRSS after that recording's runs\n",
            runs, runs == 1 ? "" : "s");
        // A tray host, as on most desktops: the program starts as an icon, with no window open.
        duzuruz::test::ChildProcess trayer(
            "trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "26"});
        for (int i = 0; i < 100 && std::system("xdotool search --classname '^panel$' >/dev/null 2>&1") != 0;
             ++i) {
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);  // its tray manager claims the selection right after
        const Variant variants[] = {
            {"Accurate pass following the recording (the program's way)", {}},
            {"Whole file after the release (reference)", {{"DUZURUZ_ACCURATE_PASS", "whole-file"}}},
        };
        for (const auto& variant : variants) {
            measure(variant, clips, runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
