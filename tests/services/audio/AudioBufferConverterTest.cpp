// The converter between capture formats and the recogniser's, and the reader that follows a recording while
// it is written: no devices, so they run with the sanitizers too.
#include "core/audio/Tone.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/audio/GrowingRecordingReader.hpp"
#include "services/audio/RecordingFile.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using ::testing::Throws;

// Passes when the error has the given code and its message contains the text; it also writes the
// domain, code and message to the listener, so a failure shows what was actually thrown.
MATCHER_P2(FailsWith, code, text, "") {
    *result_listener << arg.domain() << " " << arg.code() << ": " << arg.what();
    return arg.is(code) && std::string_view(arg.what()).find(text) != std::string_view::npos;
}

// Builds a float32 sine at amplitude 0.5 with the given frame count; phase0 lets consecutive
// blocks continue one unbroken tone.
AudioBuffer tone(double rate, uint32_t channels, uint32_t frames, float hz = 440, double phase0 = 0) {
    return toneBuffer({rate, channels, SampleFormat::float32, true}, frames, 0.5f, hz, phase0);
}

// The recogniser-side target used below: 16 kHz, one channel, 16-bit integers.
const AudioFormat k16kInt16{16000, 1, SampleFormat::int16, true};

// Capacity is the input frames scaled by the rate ratio and rounded up: 4800 × 16000/48000 = 1600
// exactly, while zero input still gets one frame and 8000 to 16000 doubles 100 frames to 200.
TEST(AudioBufferConverter, CapacityRule) {
    EXPECT_EQ(AudioBufferConverter::outputCapacity(48000, 16000, 4800), 1600u);
    EXPECT_EQ(AudioBufferConverter::outputCapacity(44100, 16000, 4096), 1487u);  // ceil(1486.08)
    EXPECT_EQ(AudioBufferConverter::outputCapacity(48000, 16000, 0), 1u);
    EXPECT_EQ(AudioBufferConverter::outputCapacity(8000, 16000, 100), 200u);
}

TEST(AudioBufferConverter, PassesThroughAndReusesItsResampler) {
    AudioBufferConverter converter;
    AudioBuffer same = tone(16000, 1, 160);
    // Keeps the data pointer so the result can be shown to be the same storage, moved through
    // rather than copied, when the formats already match.
    const void* storage = same.samples<float>().data();
    const AudioBuffer passed = converter.convert(std::move(same), AudioFormat::float32Mono(16000));
    EXPECT_EQ(passed.samples<float>().data(), storage) << "the buffer itself, not a copy";
    EXPECT_EQ(converter.resamplersCreated(), 0);

    // Two blocks of the same input format must share one resampler, and a new input rate must
    // create a second one.
    converter.convert(tone(48000, 2, 4800), k16kInt16);
    converter.convert(tone(48000, 2, 4800), k16kInt16);
    EXPECT_EQ(converter.resamplersCreated(), 1) << "same formats: one resampler";
    converter.convert(tone(44100, 2, 4410), k16kInt16);
    EXPECT_EQ(converter.resamplersCreated(), 2) << "a new input format: a new resampler";
    // An empty input follows the capacity rule, giving a capacity of one frame and a length of
    // zero.
    const AudioBuffer empty = converter.convert(tone(44100, 2, 0), k16kInt16);
    EXPECT_EQ(empty.frameCapacity(), 1u);
    EXPECT_EQ(empty.frameLength(), 0u);
}

TEST(AudioBufferConverter, BlockByBlockMatchesOneBlock) {
    // 0.5 s of 440 Hz at 48 kHz stereo, converted whole and in 4 blocks: the filter history carries over, so
    // the two outputs agree sample for sample once the resampler's start-up is past.
    AudioBufferConverter whole;
    const AudioBuffer all = whole.convert(tone(48000, 2, 24000), AudioFormat::float32Mono(16000));
    AudioBufferConverter blocks;
    std::vector<float> pieces;
    for (int i = 0; i < 4; ++i) {
        // Each block is 6000 frames, 0.125 s at 48 kHz, so block i starts at 2π × 440 × 6000·i /
        // 48000 radians, the phase the whole tone has at that frame.
        const double phase = 2 * std::numbers::pi * 440 * 6000.0 * i / 48000;
        const AudioBuffer out =
            blocks.convert(tone(48000, 2, 6000, 440, phase), AudioFormat::float32Mono(16000));
        pieces.insert(pieces.end(), out.samples<float>().begin(), out.samples<float>().end());
    }
    const auto a = all.samples<float>();
    // 24000 frames at 48 kHz come to about 8000 at 16 kHz; the bounds leave room for what the
    // resampler still holds back, and the comparison loop below starts at sample 200 to skip its
    // start-up.
    ASSERT_GT(a.size(), 7000u);
    ASSERT_GE(pieces.size(), a.size() - 64);
    float peak = 0;
    for (size_t i = 200; i < std::min(a.size(), pieces.size()); ++i) {
        EXPECT_NEAR(a[i], pieces[i], 1e-4) << i;
        peak = std::max(peak, std::abs(a[i]));
    }
    EXPECT_NEAR(peak, 0.5f, 0.02f) << "stereo of the same tone averages to the tone";
}

TEST(AudioBufferConverter, FlushReturnsTheHeldBackTail) {
    // One second at 48 kHz in ten blocks: what the resampler holds back comes out at the end, so the stream
    // converts to one second at 16 kHz and a word said at the very end is not clipped.
    AudioBufferConverter converter;
    size_t frames = 0;
    for (int i = 0; i < 10; ++i) {
        frames += converter.convert(tone(48000, 1, 4800), k16kInt16).frameLength();
    }
    // Ten blocks of 4800 frames make 48000 frames, one second, yet fewer than 16000 come out
    // because the resampler keeps a tail back.
    EXPECT_LT(frames, 16000u);
    const auto tail = converter.flush();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->format(), k16kInt16);
    // With the flushed tail added, the stream must come to one second at 16 kHz within two frames.
    EXPECT_NEAR(static_cast<double>(frames + tail->frameLength()), 16000.0, 2.0);
    // A fresh converter has created no resampler, so flush has nothing to return.
    EXPECT_FALSE(AudioBufferConverter().flush()) << "nothing held back without resampling";
}

TEST(AudioBufferConverter, Int16OutputClips) {
    // make gives a buffer with capacity for 3 frames, and setFrameLength marks all 3 as filled
    // before the samples are written.
    auto loud = *AudioBuffer::make(AudioFormat::float32Mono(16000), 3);
    loud.setFrameLength(3);
    loud.samples<float>()[0] = 2.0f;
    loud.samples<float>()[1] = -2.0f;
    loud.samples<float>()[2] = 0.25f;
    AudioBufferConverter converter;
    const AudioBuffer out = converter.convert(std::move(loud), k16kInt16);
    const auto s = out.samples<int16_t>();
    ASSERT_EQ(s.size(), 3u);
    // Out-of-range values clip symmetrically to +32767 and −32767, and 0.25 scales to 8192.
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32767);
    EXPECT_EQ(s[2], 8192);
}

// Zero channels, a zero rate, and rates 300 times above and below 8 kHz must each throw the
// unavailable code, and afterwards the same converter must still work.
TEST(AudioBufferConverter, FormatsItCannotConvertBetweenAreAnErrorAndLeaveItUsable) {
    const AudioFormat impossible[] = {
        {16000, 0, SampleFormat::int16, true},           // no channels
        {8000.0 * 300, 1, SampleFormat::int16, true},    // a rate far beyond the resampler's ratios
        {8000.0 / 300, 1, SampleFormat::float32, true},  // and far below
        {0, 1, SampleFormat::int16, true},
    };
    AudioBufferConverter converter;
    for (const auto& target : impossible) {
        EXPECT_THAT(
            [&] { converter.convert(tone(8000, 1, 80), target); },
            Throws<Error>(FailsWith(ConversionCode::unavailable, "No audio converter for this format")))
            << target.sampleRate << " Hz, " << target.channelCount << " channels";
    }
    // It converts afterwards as one that never failed does.
    AudioBufferConverter fresh;
    // A fresh converter gives the reference output; an exact sample-for-sample match shows the
    // failed attempts left nothing behind that changes the result.
    const AudioBuffer expected = fresh.convert(tone(8000, 1, 800), k16kInt16);
    const AudioBuffer converted = converter.convert(tone(8000, 1, 800), k16kInt16);
    ASSERT_GT(expected.frameLength(), 0u);
    EXPECT_TRUE(std::ranges::equal(converted.samples<int16_t>(), expected.samples<int16_t>()));
}

// Copies a buffer's float samples into a vector so reads can be appended together and compared as
// a whole.
std::vector<float> samplesOf(const AudioBuffer& buffer) {
    const auto s = buffer.samples<float>();
    return {s.begin(), s.end()};
}

TEST(GrowingRecordingReader, ReadsWholeFramesAsTheyLandAndWhatTheFinishedFileHolds) {
    test::TempDir dir;
    const fs::path path = dir / "growing.caf";
    const AudioFormat stereo{48000, 2, SampleFormat::float32, true};
    // The reader is opened just after the writer creates the file, so it sees the format but no
    // frames yet, and read returns nothing.
    auto file = RecordingFile::create(path, stereo);
    GrowingRecordingReader reader(path);
    EXPECT_EQ(reader.format(), stereo);
    EXPECT_EQ(reader.framesAvailable(), 0);
    EXPECT_FALSE(reader.read(4096));

    std::vector<float> written;
    std::vector<float> read;
    const auto append = [&](int index) {
        // Each piece is 700 stereo frames, and the phase offset of index × 0.3 makes the pieces
        // differ from one another.
        AudioBuffer piece = toneBuffer(stereo, 700, 0.5f, 440, index * 0.3);
        const auto s = piece.samples<float>();
        written.insert(written.end(), s.begin(), s.end());
        ASSERT_TRUE(file->append(piece));
    };
    // Reads in chunks of at most 512 frames until read returns nothing, collecting every sample in
    // order.
    const auto readAll = [&] {
        while (auto got = reader.read(512)) {
            EXPECT_LE(got->frameLength(), 512u);
            const auto s = samplesOf(*got);
            read.insert(read.end(), s.begin(), s.end());
        }
    };
    append(0);
    append(1);
    // The writer's thread puts them on disk soon after.
    for (int i = 0; i < 400 && reader.framesAvailable() < 1400; ++i) {
        ::usleep(5000);
    }
    // By this point the loop has waited up to 400 × 5 ms, two seconds, for both pieces (1400
    // frames) to reach the disk before reading.
    readAll();
    EXPECT_EQ(reader.framesRead(), 1400) << "read while the file is still open";
    append(2);
    // The third piece is appended and the file finished before the last read, so that read must
    // pick up exactly those 700 frames.
    file->finish();
    readAll();
    EXPECT_EQ(read, written) << "the same values, in order, none missing";

    // libsndfile reads the finished file the same.
    AudioFileReader whole(path);
    std::vector<float> reference;
    // An independent libsndfile read of the finished file must give the same samples as were
    // written.
    while (auto got = whole.read(4096)) {
        const auto s = samplesOf(*got);
        reference.insert(reference.end(), s.begin(), s.end());
    }
    EXPECT_EQ(reference, written);
}

TEST(GrowingRecordingReader, HalfWrittenFramesWaitAndAShrunkOrForeignFileIsAnError) {
    test::TempDir dir;
    const fs::path path = dir / "mono.caf";
    auto file = RecordingFile::create(path, AudioFormat::float32Mono(16000));
    file->append(toneBuffer(AudioFormat::float32Mono(16000), 100, 0.5f, 440));
    file->finish();
    GrowingRecordingReader reader(path);
    // There are 100 mono float frames of 4 bytes each; after 60 are read, 40 remain.
    EXPECT_EQ(reader.framesAvailable(), 100);
    ASSERT_TRUE(reader.read(60));
    // Two bytes of a frame that is still being written: not a frame yet.
    const auto size = fs::file_size(path);
    // Removing 42 bytes leaves 358 data bytes, which is 89 whole frames plus 2 stray bytes; 89 −
    // 60 already read gives 29.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 4 * 10 - 2)), 0);
    EXPECT_EQ(reader.framesAvailable(), 29);
    // Cutting 50 frames leaves 50, fewer than the 60 already read, so the next check must throw
    // shrank.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 4 * 50)), 0);
    EXPECT_THAT([&] { reader.framesAvailable(); },
                Throws<Error>(FailsWith(AudioFileCode::shrank, "shrank while it was being read")))
        << "a file shorter than what was read";

    // Two files that are not readable recordings and one path with no file: opening each must
    // throw the listed code.
    test::writeFile(dir / "text.caf", "caff but nothing else");
    test::writeFile(dir / "wave.caf", "RIFF....WAVEfmt ");
    const std::pair<const char*, AudioFileCode> foreign[] = {
        {"text.caf", AudioFileCode::unreadable},
        {"wave.caf", AudioFileCode::unreadable},
        {"missing.caf", AudioFileCode::missing},
    };
    for (const auto& [name, code] : foreign) {
        EXPECT_THAT([&] { GrowingRecordingReader{dir / name}; },
                    Throws<Error>(FailsWith(code, "cannot be read while it is written")))
            << name;
    }
}

}  // namespace
}  // namespace duzuruz
