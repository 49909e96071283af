/*
 * Tests RecordingFile's sequence of create, append and finish by reading the result back through
 * libsndfile, and checks that it refuses an existing path and unsupported formats and cleans up
 * after a failed header write. Also tests AudioRecorder when nothing is recording, and its removal
 * of abandoned recordings chosen by name pattern and age. All files go into a temporary directory
 * made by the test support code.
 */
#include "core/audio/Tone.hpp"
#include "services/audio/AudioRecorder.hpp"
#include "services/audio/RecordingFile.hpp"

#include "TestSupport.hpp"

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iterator>
#include <vector>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Thirty appends of 1000 frames make finish return 30000, and once finished, append returns false.
TEST(RecordingFile, WritesEveryAppendedFrameAsFloatCaf) {
    test::TempDir dir;
    const AudioFormat stereo{44100, 2, SampleFormat::float32, true};
    auto block = *AudioBuffer::make(stereo, 1000);
    block.setFrameLength(1000);
    fillSine(block, 0.5f, 440);
    {
        auto file = RecordingFile::create(dir / "take.caf", stereo);
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(file->append(block));
        }
        EXPECT_EQ(file->finish(), 30000u);
        EXPECT_FALSE(file->append(block)) << "finished";
    }
    struct stat status {};
    ASSERT_EQ(::stat((dir / "take.caf").c_str(), &status), 0);
    // The file is created with mode 0600, readable and writable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    SF_INFO info{};
    SNDFILE* reader = sf_open((dir / "take.caf").c_str(), SFM_READ, &info);
    ASSERT_TRUE(reader);
    EXPECT_EQ(info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 30000);
    // 2000 floats hold 1000 stereo frames, the length of the first block compared below.
    std::vector<float> first(2000);
    sf_readf_float(reader, first.data(), 1000);
    sf_close(reader);
    const auto expected = block.samples<float>();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin()));
}

TEST(RecordingFile, NeverReplacesAFileOrWritesWhatItCannotHold) {
    test::TempDir dir;
    test::writeFile(dir / "existing.caf", "keep me");
    const auto expectRefused = [](const fs::path& path, const AudioFormat& format,
                                  const std::string& expected) {
        try {
            RecordingFile::create(path, format);
            ADD_FAILURE() << path << " was created";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), expected) << path;
        }
    };
    // An existing file is refused with the system's error text, and its contents stay untouched.
    expectRefused(dir / "existing.caf", AudioFormat::float32Mono(16000),
                  "Create recording file failed (File exists)");
    EXPECT_EQ(test::readFile(dir / "existing.caf"), "keep me");
    expectRefused(dir / "int.caf", {16000, 1, SampleFormat::int16, true},
                  "Create recording file failed (unsupported audio format)");
    expectRefused(dir / "no-rate.caf", AudioFormat::float32Mono(0),
                  "Create recording file failed (unsupported audio format)");
    // A refused format leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "int.caf"));
}

// Counts open descriptors as the entries of /proc/self/fd; the iterator's own descriptor is
// counted on every call, so two counts can still be compared.
size_t openDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(RecordingFile, AHeaderThatCannotBeWrittenLeavesNoFileAndNoDescriptor) {
    test::TempDir dir;
    const size_t descriptorsBefore = openDescriptors();
    // Files of this process may not grow at all while it is created: the header write fails.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // A soft limit of zero bytes makes the very first write fail.
    limited.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    std::string message;
    try {
        RecordingFile::create(dir / "take.caf", AudioFormat::float32Mono(16000));
    } catch (const Error& error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // rfind with position 0 returns 0 only when the message begins with the prefix, so this is a
    // starts-with test.
    EXPECT_EQ(message.rfind("Create recording file failed (", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(dir / "take.caf"));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST(AudioRecorder, IdleStopAndCancelDoNothing) {
    AudioRecorder recorder;
    int frames = 0;
    recorder.setOnVisualFrame([&](float, const WaveformFrame&) { ++frames; });
    // Nothing is recording, so stop returns false, cancel emits no waveform frame, and there is no
    // overrun to report.
    EXPECT_FALSE(recorder.stop());
    recorder.cancel();
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.takeStreamingOverrun());
}

TEST(AudioRecorder, CleanupRemovesOnlyOldRecordings) {
    test::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    struct Entry {
        const char* name;
        std::chrono::minutes age;
        bool removed;
    };
    // Only names with the recording prefix and a lowercase .caf ending, not hidden, and aged 61
    // minutes rather than 59 are removed; a different extension, an added suffix, uppercase,
    // another prefix or a leading dot keeps a file.
    const Entry entries[] = {
        {"project-kivo-0F1E2D3C.caf", 61min, true},
        {"project-kivo-.caf", 600min, true},
        {"project-kivo-young.caf", 59min, false},
        {"project-kivo-old.wav", 600min, false},
        {"project-kivo-old.caf.part", 600min, false},
        {"project-kivo-old.CAF", 600min, false},
        {"other-old.caf", 600min, false},
        {".project-kivo-hidden.caf", 600min, false},
    };
    for (const auto& e : entries) {
        test::writeFile(dir / e.name, "x");
        fs::last_write_time(dir / e.name, now - e.age);
    }
    // The same now that set the file times is passed in, so the ages are measured exactly as
    // written.
    AudioRecorder::cleanupAbandonedRecordings(dir.path(), now);
    for (const auto& e : entries) {
        EXPECT_EQ(!fs::exists(dir / e.name), e.removed) << e.name;
    }
    AudioRecorder::cleanupAbandonedRecordings(dir / "missing", now);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace duzuruz
