/*
 * Tests the visual analysis. buckets splits n values into k ranges. WaveformSampler maps a buffer
 * to a level and to mean-removed samples. WaveformBandSplitter turns blocks into 384-point
 * waveforms per band and carries filter state from block to block. SpectrumAnalyzer lays 192 bins
 * on a log axis from 60 Hz and smooths them, rising fast and falling slowly. Buffers without float
 * samples, with a zero rate or with no frames read as silence and leave all state untouched. Only
 * the first channel is analysed, and the self-test's output is checked for its form.
 */
#include "core/audio/Buckets.hpp"
#include "core/audio/SpectrumAnalyzer.hpp"
#include "core/audio/Tone.hpp"
#include "core/audio/WaveformBandSplitter.hpp"
#include "core/audio/WaveformSampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

namespace duzuruz {
namespace {

AudioBuffer mono(double rate, const std::vector<float>& samples) {
    // monoFloat's result is dereferenced unchecked because every rate and sample list here is
    // valid.
    return *AudioBuffer::monoFloat(rate, samples);
}

AudioBuffer tone(double rate, uint32_t frames, float amplitude, float frequency) {
    return toneBuffer(AudioFormat::float32Mono(rate), frames, amplitude, frequency);
}

TEST(Buckets, EveryBucketHoldsAValueAndTogetherTheyCoverTheInput) {
    // Sizes on both sides of each bucket count: 384 and 385 straddle 384 buckets, and 1 and 7 give
    // fewer values than buckets.
    for (const size_t n : {1u, 7u, 100u, 384u, 385u, 2048u, 4801u}) {
        for (const size_t k : {7u, 96u, 384u}) {
            size_t expectedBegin = 0;
            for (size_t i = 0; i < k; ++i) {
                const auto r = buckets::range(i, n, k);
                // Every bucket holds at least one value even when n < k, so there some values
                // repeat.
                ASSERT_GE(r.size(), 1u) << n << "→" << k << " bucket " << i;
                ASSERT_LE(r.end, n);
                // With at least as many values as buckets, each bucket starts where the last ended
                // and the final one ends at n.
                if (n >= k) {  // no repeats: buckets tile the input
                    ASSERT_EQ(r.begin, expectedBegin) << n << "→" << k << " bucket " << i;
                    expectedBegin = r.end;
                }
            }
            if (n >= k) {
                EXPECT_EQ(expectedBegin, n);
            }
        }
    }
}

TEST(Buckets, FewerValuesThanBucketsRepeatValues) {
    std::vector<float> ramp(100);
    for (size_t k = 0; k < ramp.size(); ++k) {
        ramp[k] = static_cast<float>(k);
    }
    const auto means = buckets::means<float>(ramp, ramp.size(), 384);
    ASSERT_EQ(means.size(), 384u);
    for (size_t i = 0; i < 384; ++i) {
        // Bucket i holds value ⌊i · 100 / 384⌋. Buckets 0 to 3 hold 0, bucket 4 holds 1 (400 /
        // 384), and bucket 383 holds 99.
        EXPECT_EQ(means[i], static_cast<float>(i * 100 / 384)) << i;
    }
    // A count of zero still yields k zeros, not an empty vector.
    EXPECT_EQ(buckets::means<float>(ramp, 0, 7), std::vector<float>(7, 0.0f));
}

TEST(WaveformSampler, LevelFollowsDecibels) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float expected;
    };
    std::vector<float> fullScale(4800);
    for (size_t k = 0; k < fullScale.size(); ++k) {
        fullScale[k] = k % 2 ? 1.0f : -1.0f;
    }
    // The expectations fit a linear map from dBFS to level, with −55 dB at 0 and 0 dB at 1. At −40
    // dB that gives (−40 + 55) / 55 = 15/55. Values above full scale clamp to 1.
    const Case cases[] = {
        {"full scale", fullScale, 1.0f},
        {"silence", std::vector<float>(4800, 0.0f), 0.0f},
        {"-40 dBFS", std::vector<float>(4800, 0.01f), 15.0f / 55.0f},
        {"-55 dBFS", std::vector<float>(300, std::pow(10.0f, -55.0f / 20)), 0.0f},
        {"louder than full scale", std::vector<float>(10, 3.0f), 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(WaveformSampler::normalizedLevel(mono(48000, c.samples)), c.expected, 1e-4) << c.name;
    }
}

TEST(WaveformSampler, SignedSamplesRemoveTheMean) {
    // A constant signal is all mean, so nothing is left once the mean is removed.
    const auto constant = WaveformSampler::signedSamples(mono(48000, std::vector<float>(2048, 0.4f)));
    EXPECT_TRUE(std::all_of(constant.begin(), constant.end(), [](float v) { return std::abs(v) < 1e-6f; }));

    // A step: the first half reads below zero, the second above, and the extremes stay within -1..1.
    std::vector<float> step(768, -0.9f);
    // The mean is 0.5, so the halves deviate by −1.4 and +1.4. The expectations require these to
    // come out as exactly −1 and 1.
    std::fill(step.begin() + 384, step.end(), 1.9f);
    const auto stepped = WaveformSampler::signedSamples(mono(48000, step));
    EXPECT_FLOAT_EQ(stepped.front(), -1.0f);
    EXPECT_FLOAT_EQ(stepped.back(), 1.0f);
}

TEST(WaveformAnalysis, BuffersWithoutFloatSamplesAreSilence) {
    // Three buffers analysis must ignore: int16 samples, a zero rate, and capacity 16 with frame
    // length 0.
    auto integers = *AudioBuffer::make({48000, 1, SampleFormat::int16, true}, 2048);
    integers.setFrameLength(2048);
    std::fill(integers.samples<int16_t>().begin(), integers.samples<int16_t>().end(), int16_t{20000});
    const auto noRate = mono(0, std::vector<float>(2048, 0.5f));
    const auto empty = *AudioBuffer::make(AudioFormat::float32Mono(48000), 16);

    WaveformBandSplitter splitter;
    // Moves the state off its start, so an unchanged state below proves the ignored buffers
    // touched nothing.
    splitter.frame(tone(48000, 2048, 0.5f, 440));  // something to keep
    const float dcBefore = splitter.dcState();
    const auto spectrumBefore = splitter.spectrumAnalyzer().smoothed();
    for (const AudioBuffer* buffer : std::initializer_list<const AudioBuffer*>{&integers, &noRate, &empty}) {
        EXPECT_EQ(splitter.frame(*buffer), WaveformFrame::zero());
        EXPECT_EQ(splitter.dcState(), dcBefore);
        EXPECT_EQ(splitter.spectrumAnalyzer().smoothed(), spectrumBefore);
    }
    EXPECT_EQ(WaveformSampler::normalizedLevel(integers), 0.0f);
    EXPECT_EQ(WaveformSampler::signedSamples(integers), WaveformFrame::Samples{});
}

TEST(WaveformAnalysis, OnlyTheFirstChannelCounts) {
    auto stereo = *AudioBuffer::make({48000, 2, SampleFormat::float32, true}, 2048);
    stereo.setFrameLength(2048);
    const auto left = stereo.channel<float>(0);
    const auto right = stereo.channel<float>(1);
    for (size_t k = 0; k < 2048; ++k) {
        left[k] = 0;
        // The left channel is silent and the right loud. A zero level and an all-zero waveform
        // show the right channel is never read.
        right[k] = 0.8f * std::sin(0.3f * static_cast<float>(k));
    }
    EXPECT_EQ(WaveformSampler::normalizedLevel(stereo), 0.0f);
    WaveformBandSplitter splitter;
    EXPECT_EQ(splitter.frame(stereo).full, WaveformFrame::Samples{});
}

TEST(WaveformBandSplitter, ShortBlocksStillGive384Points) {
    WaveformBandSplitter splitter;
    const auto frame = splitter.frame(tone(48000, 100, 0.5f, 3000));
    // Buckets 0 and 1 both hold sample 0; bucket 383 holds sample 99.
    EXPECT_EQ(frame.full[0], frame.full[1]);
    EXPECT_NE(frame.full[383], 0.0f);
    EXPECT_EQ(frame.low.size(), 384u);
}

TEST(WaveformBandSplitter, ConstantInputSettlesToZeroInEveryBand) {
    WaveformBandSplitter splitter;
    const auto dc = mono(48000, std::vector<float>(4800, 0.7f));
    WaveformFrame frame;
    // 20 blocks of 4800 frames at 48 kHz make two seconds.
    for (int block = 0; block < 20; ++block) {  // two seconds: many 25 Hz time constants
        frame = splitter.frame(dc);
    }
    for (const auto* band : {&frame.full, &frame.low, &frame.mid, &frame.high}) {
        EXPECT_LT(*std::max_element(band->begin(), band->end(),
                                    [](float a, float b) { return std::abs(a) < std::abs(b); }),
                  1e-4f);
    }
}

TEST(WaveformBandSplitter, TwoBlocksFilterLikeOne) {
    std::vector<float> signal(4096);
    for (size_t k = 0; k < signal.size(); ++k) {
        const auto x = static_cast<float>(k);
        signal[k] = 0.3f + 0.4f * std::sin(0.013f * x) + 0.2f * std::sin(0.9f * x);
    }
    WaveformBandSplitter whole;
    whole.frame(mono(48000, signal));
    WaveformBandSplitter halves;
    // 1500 splits the signal off any bucket boundary. Exact equality of the three states shows the
    // filters carry state sample by sample across blocks.
    halves.frame(mono(48000, {signal.begin(), signal.begin() + 1500}));
    halves.frame(mono(48000, {signal.begin() + 1500, signal.end()}));
    EXPECT_EQ(halves.dcState(), whole.dcState());
    EXPECT_EQ(halves.lowState(), whole.lowState());
    EXPECT_EQ(halves.midLowPassState(), whole.midLowPassState());
}

TEST(SpectrumAnalyzer, AxisSpansSixtyHertzToTheTopOfTheDisplay) {
    struct Case {
        float rate;
        float top;
    };
    // The tops fit the lower of 8000 Hz and 0.45 of the rate: 7200 at 16 kHz and 3600 at 8 kHz.
    for (const auto& c : {Case{16000, 7200}, Case{48000, 8000}, Case{44100, 8000}, Case{8000, 3600}}) {
        EXPECT_NEAR(SpectrumAnalyzer::binFrequency(0, c.rate), 60.0f, 1e-3) << c.rate;
        EXPECT_NEAR(SpectrumAnalyzer::binFrequency(191, c.rate), c.top, c.top * 1e-5) << c.rate;
        EXPECT_LT(SpectrumAnalyzer::binFrequency(95, c.rate), SpectrumAnalyzer::binFrequency(96, c.rate));
    }
}

TEST(SpectrumAnalyzer, AToneOnABinPeaksThere) {
    // Bins sit a few percent apart while a 2048-sample window resolves a few hertz, so a tone shows where
    // it meets a bin; every group of bins the recursion runs together gets one.
    for (const float rate : {16000.0f, 48000.0f}) {
        // Bins 3, 11, … 187, 24 in all, spread across the axis.
        for (size_t bin = 3; bin < 192; bin += 8) {
            SpectrumAnalyzer analyzer;
            // Quiet enough that no bin reaches the top of the display, where ties would hide the peak.
            const auto spectrum =
                analyzer.spectrum(tone(rate, 4096, 0.01f, SpectrumAnalyzer::binFrequency(bin, rate)));
            const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
            // Low bins lie closer together than the window resolves; the upward tilt may favour the next.
            EXPECT_LE(std::abs(peak - static_cast<std::ptrdiff_t>(bin)), 1) << bin << " at " << rate;
            // A Hann window passes half the amplitude; the first block moves 56 % of the way to the target.
            const double t = static_cast<double>(bin) / 191;
            // The display value is (9t + dB + 68) / 56, tilting up 9 dB across the axis. With dB =
            // 20·log10(0.005) ≈ −46.0, bin 3 targets about 0.39 and shows 0.56 of that, about
            // 0.22. Bin 187 targets about 0.55 and shows about 0.31.
            EXPECT_NEAR(spectrum[bin], 0.56 * (9 * t + 20 * std::log10(0.01 * 0.5) + 68) / 56, 0.002) << rate;
        }
    }
}

TEST(SpectrumAnalyzer, RisesFastAndFallsSlowly) {
    // Quiet noise puts every bin's target inside the display's range.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(2048);
    std::generate(samples.begin(), samples.end(), [&] { return noise(random); });
    const auto sound = mono(48000, samples);
    const auto silence = mono(48000, std::vector<float>(2048, 0.0f));

    SpectrumAnalyzer analyzer;
    const auto first = analyzer.spectrum(sound);
    const auto second = analyzer.spectrum(sound);
    const auto afterStop = analyzer.spectrum(silence);
    for (size_t b = 0; b < 192; ++b) {
        // Starting from zero, the first block reached 0.56 · target, so dividing recovers the
        // target.
        const float target = first[b] / 0.56f;  // the first block moved 56 % of the way up from 0
        ASSERT_GT(target, 0.0f) << b;
        ASSERT_LT(target, 1.0f) << b;
        // The same input again closes 56 % of the remaining gap.
        EXPECT_NEAR(second[b], first[b] + 0.56f * (target - first[b]), 1e-5) << b;
        // A falling bin closes only 14 % of its gap to 0, keeping 0.86 of its value.
        EXPECT_NEAR(afterStop[b], 0.86f * second[b], 1e-5) << b;  // silence targets 0: 14 % of the gap
    }
}

// The fifth check times the analysis; its verdict depends on the machine and the build (sanitizers slow it
// tenfold), so only its form is checked here. bench/ measures the speed.
TEST(WaveformSampler, SelfTestChecksPass) {
    std::ostringstream out;
    // runSelfTest writes one line per check. The regex requires four PASS lines in this order,
    // then the timing line with two decimals.
    WaveformSampler::runSelfTest(out);
    EXPECT_TRUE(
        std::regex_match(out.str(), std::regex("PASS: signed PCM waveform sampling\n"
                                               "PASS: detached audio-buffer ownership\n"
                                               "PASS: low/mid/high band separation\n"
                                               "PASS: log-spectrum bass/mid/high isolation\n"
                                               "(PASS|FAIL): visual analysis [0-9]+\\.[0-9]{2} ms/frame\n")))
        << out.str();
}

}  // namespace
}  // namespace duzuruz
