// The decoder adapting to a recording's level and noise, on real speech with noise and gain applied here.
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/speech/PocketSphinxDecoder.hpp"
#include "services/speech/SpeechModel.hpp"
#include "services/speech/Transcriber.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

// A test recording's file stem and the lower-case words spoken in it, used as the reference when
// counting word errors.
struct Recording {
    const char* id;
    const char* words;
};
const Recording kRecordings[] = {
    {"sense_and_sensibility_01_austen_64kb-0870",
     "and mister john dashwood had then leisure to consider how much there might be prudently in his power "
     "to "
     "do for them"},
    {"sense_and_sensibility_01_austen_64kb-0920",
     "had he married a more a amiable woman he might have been made still more respectable than he was"},
};

// Splits on any whitespace, so the reference's spacing and the live transcript's spacing compare
// alike.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Reads the whole file in 4096-frame blocks and converts each to the decoder's mono 16-bit rate,
// so the tests can add noise and slice openings on plain samples.
std::vector<int16_t> speech(const fs::path& file) {
    AudioFileReader reader(file);
    AudioBufferConverter converter;
    std::vector<int16_t> samples;
    while (auto block = reader.read(4096)) {
        const AudioBuffer converted = converter.convert(
            *std::move(block), {PocketSphinxDecoder::kSampleRate, 1, SampleFormat::int16, true});
        const auto s = converted.samples<int16_t>();
        samples.insert(samples.end(), s.begin(), s.end());
    }
    return samples;
}

int16_t clipped(double v) {
    // Rounds, then clamps into the 16-bit range, so noise that pushes a sample past full scale
    // saturates instead of wrapping: 40000.4 becomes 32767.
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// White noise `snr` dB below the speech's RMS level, the same noise on every run.
std::vector<int16_t> withNoise(const std::vector<int16_t>& samples, double snr) {
    double power = 0;
    for (const int16_t s : samples) {
        power += static_cast<double>(s) * s;
    }
    // The noise RMS is the speech RMS divided by 10^(snr/20); at 20 dB that is a tenth of the
    // speech level.
    const double noiseRms = std::sqrt(power / static_cast<double>(samples.size())) / std::pow(10.0, snr / 20);
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0.0, noiseRms);
    std::vector<int16_t> out;
    for (const int16_t s : samples) {
        out.push_back(clipped(s + noise(random)));
    }
    return out;
}

// One utterance through a fresh decoder, adapted first to `opening` when there is one.
PocketSphinxDecoder::Utterance decoded(const std::vector<int16_t>& samples,
                                       const std::vector<int16_t>& opening = {}) {
    // A fresh decoder for every call, so no adaptation from an earlier decode carries over into a
    // comparison.
    PocketSphinxDecoder decoder(locateSpeechModel("en-US"));
    if (!opening.empty()) {
        decoder.adaptTo(opening.data(), opening.size());
    }
    decoder.startUtterance();
    // Fed in 4096-sample slices, with the last one shorter, the way a capture would deliver them.
    for (size_t at = 0; at < samples.size(); at += 4096) {
        decoder.process(samples.data() + at, std::min<size_t>(4096, samples.size() - at));
    }
    return decoder.finishUtterance(0);
}

std::vector<std::string> decode(const std::vector<int16_t>& samples,
                                const std::vector<int16_t>& opening = {}) {
    std::vector<std::string> heard;
    for (const auto& w : decoded(samples, opening).words) {
        heard.push_back(w.text);
    }
    return heard;
}

// The words with their acoustic scores: equal only when the decoder heard the audio the same way.
std::vector<std::pair<std::string, double>> scored(const std::vector<int16_t>& samples,
                                                   const std::vector<int16_t>& opening = {}) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& w : decoded(samples, opening).words) {
        out.emplace_back(w.text, w.acousticPerFrame);
    }
    return out;
}

std::vector<int16_t> openingOf(const std::vector<int16_t>& samples, size_t count) {
    // Clamped to the recording's length, so asking for more samples than it holds returns all of
    // it.
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples.size()))};
}

// Word-level edit distance: the fewest insertions, deletions and substitutions that turn the
// reference into what was heard, kept in one rolling row. For reference "a b c" and heard "a c"
// the result is 1.
size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
    std::vector<size_t> row(heard.size() + 1);
    for (size_t j = 0; j <= heard.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= reference.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= heard.size(); ++j) {
            const size_t above = row[j];
            // The candidates are a deletion (row above), an insertion (cell to the left) and a
            // match or substitution (diagonal); diagonal holds the previous row's value at j-1,
            // saved before that cell was overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] != heard[j - 1])});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

std::string joined(const std::vector<std::string>& w) {
    std::string out;
    for (const auto& s : w) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out;
}

TEST(DecoderAdaptation, SpeechInNoiseIsHeardBetterAdapted) {
    size_t referenceWords = 0, plainErrors = 0, adaptedErrors = 0;
    std::string heard;
    for (const auto& recording : kRecordings) {
        const auto reference = words(recording.words);
        // Noise at 20 dB SNR is added to the clean recording once, and both decodes use it, so
        // only the adaptation differs between them.
        const auto samples = withNoise(speech(kLibrivox / (std::string(recording.id) + ".wav")), 20);
        const auto plain = decode(samples);
        // The adapted decode first adapts to the opening kAdaptationSamples of the same noisy
        // audio, then decodes all of it.
        const auto adapted = decode(samples, openingOf(samples, PocketSphinxDecoder::kAdaptationSamples));
        referenceWords += reference.size();
        plainErrors += wordErrors(reference, plain);
        // Errors are summed over both recordings, so one recording getting worse can be outweighed
        // by a gain on the other.
        adaptedErrors += wordErrors(reference, adapted);
        heard += "\n  plain:   " + joined(plain) + "\n  adapted: " + joined(adapted);
    }
    EXPECT_LT(adaptedErrors, plainErrors)
        << "white noise at 20 dB SNR: " << adaptedErrors << " word errors adapted, " << plainErrors
        << " without, of " << referenceWords << heard;
}

// Live captions cannot wait for the opening second: the live decoder takes it once decoded, mid-utterance, so
// the first dictation after the program starts already hears a noisy room as the accurate pass does.
TEST(DecoderAdaptation, TheFirstLiveDictationAdaptsAfterItsFirstSecond) {
    constexpr uint32_t kBlock = 4096;
    const AudioFormat format{PocketSphinxDecoder::kSampleRate, 1, SampleFormat::int16, true};
    size_t plainErrors = 0, liveErrors = 0;
    std::string heard;
    for (const auto& recording : kRecordings) {
        const auto reference = words(recording.words);
        const auto samples = withNoise(speech(kLibrivox / (std::string(recording.id) + ".wav")), 20);
        // Each recording gets a new Transcriber, so every live run is the first dictation of a
        // freshly started program.
        Transcriber transcriber("en-US");  // a live decoder that has heard nothing yet
        transcriber.startLive({}, {});
        for (size_t at = 0; at < samples.size(); at += kBlock) {
            const auto frames = static_cast<uint32_t>(std::min<size_t>(kBlock, samples.size() - at));
            auto block = AudioBuffer::make(format, frames);
            ASSERT_TRUE(block);
            block->setFrameLength(frames);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), frames,
                        block->samples<int16_t>().begin());
            transcriber.streamLiveAudio(*block);
            // As a microphone delivers it, so the live path never falls behind.
            std::this_thread::sleep_for(std::chrono::duration<double>(frames / format.sampleRate));
        }
        std::string text = transcriber.finishLive();
        // Lower-cased so the live text compares with the lower-case reference and decoder words.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const auto live = words(text);
        // The baseline is a decoder that never adapts, run on the same noisy samples.
        const auto plain = decode(samples);
        plainErrors += wordErrors(reference, plain);
        liveErrors += wordErrors(reference, live);
        heard += "\n  unadapted: " + joined(plain) + "\n  live:      " + joined(live);
    }
    EXPECT_LT(liveErrors, plainErrors) << "white noise at 20 dB SNR: " << liveErrors << " word errors live, "
                                       << plainErrors << " by a decoder that never adapted" << heard;
}

TEST(DecoderAdaptation, AnOpeningTooShortOrSilentChangesNothing) {
    const auto samples = speech(kLibrivox / "sense_and_sensibility_01_austen_64kb-0880.wav");
    const auto plain = scored(samples);
    // A decode that heard no words would make the equalities below hold trivially.
    ASSERT_FALSE(plain.empty());
    // Exact equality of words and per-frame acoustic scores shows the quarter-second opening was
    // ignored, not merely harmless.
    EXPECT_EQ(scored(samples, openingOf(samples, PocketSphinxDecoder::kSampleRate / 4)), plain)
        << "a quarter second";
    // A full second of zero samples is long enough but carries no signal, so it must be ignored
    // too.
    EXPECT_EQ(scored(samples, std::vector<int16_t>(PocketSphinxDecoder::kSampleRate, 0)), plain)
        << "digital silence";
    // A whole second of it does change what the decoder normalises with.
    EXPECT_NE(scored(samples, openingOf(samples, PocketSphinxDecoder::kSampleRate)), plain);
}

}  // namespace
}  // namespace duzuruz
