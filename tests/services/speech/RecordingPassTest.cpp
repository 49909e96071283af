// The accurate pass over a recording while the recorder still writes it, on real speech (LibriVox, from
// Debian's pocketsphinx-testdata) written the way the recorder writes it.
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/audio/RecordingFile.hpp"
#include "services/speech/Transcriber.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace duzuruz {

void PrintTo(const DetailedTranscription& t, std::ostream* out) {
    *out << '"' << t.text << "\" with";
    for (const auto& issue : t.confidenceIssues) {
        *out << ' ' << issue.heard << '@' << issue.confidence;
    }
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Throws;

MATCHER_P(HasCode, code, "") {
    *result_listener << arg.domain() << " " << arg.code() << ": " << arg.what();
    return arg.is(code);
}

const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

// A microphone's format: 48 kHz stereo float, as the recorder writes it.
const AudioFormat kMicrophone{48000, 2, SampleFormat::float32, true};

// `reading` converted to the microphone's format, in capture-sized blocks.
std::vector<AudioBuffer> captured(const fs::path& reading) {
    AudioFileReader reader(reading);
    AudioBufferConverter converter;
    std::vector<AudioBuffer> blocks;
    while (auto block = reader.read(1024)) {
        blocks.push_back(converter.convert(*std::move(block), kMicrophone));
    }
    return blocks;
}

size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(RecordingPass, DecodesWhileTheRecordingIsWrittenAndEndsWithTheWholeFileResult) {
    // One recogniser for every dictation, as in the program; each result must be what a recogniser of its
    // own gives for the finished file, as the command line's --transcribe makes it.
    test::TempDir dir;
    Transcriber transcriber("en-US");
    transcriber.prepare();
    int index = 0;
    for (const auto& entry : fs::directory_iterator(kLibrivox)) {
        if (entry.path().extension() != ".wav") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const fs::path recording = dir / ("dictation-" + std::to_string(index++) + ".caf");
        auto file = RecordingFile::create(recording, kMicrophone);
        auto pass = transcriber.startRecordingPass(recording, {"Dashwood"});
        const auto blocks = captured(entry.path());
        for (size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_TRUE(file->append(blocks[i]));
            // Four times faster than speech: the pass keeps up only in part, as on a loaded machine.
            std::this_thread::sleep_for(std::chrono::microseconds(1024 * 1'000'000 / 48000 / 4));
            if (i == blocks.size() / 2) {
                ASSERT_TRUE(eventually([&] { return pass->framesDecoded() > 0; }))
                    << "nothing was decoded while the recording was written";
            }
        }
        file->finish();
        const DetailedTranscription result = pass->finish();
        const DetailedTranscription expected =
            Transcriber("en-US").transcribeDetailed(recording, {"Dashwood"});
        EXPECT_FALSE(expected.text.empty());
        EXPECT_FALSE(expected.confidenceIssues.empty());
        EXPECT_EQ(result, expected);
        EXPECT_EQ(transcriber.transcribeDetailed(recording, {"Dashwood"}), expected)
            << "the words depend on what the recogniser heard before";
    }
    EXPECT_EQ(index, 5);
}

TEST(RecordingPass, CancelledMidWayOrWhileWaitingLeavesNoThreadBehind) {
    test::TempDir dir;
    Transcriber transcriber("en-US");
    transcriber.prepare();
    const auto blocks = captured(kLibrivox / "sense_and_sensibility_01_austen_64kb-0870.wav");
    auto file = RecordingFile::create(dir / "a.caf", kMicrophone);
    auto second = RecordingFile::create(dir / "b.caf", kMicrophone);
    const size_t before = threadCount();

    auto pass = transcriber.startRecordingPass(dir / "a.caf", {});
    for (size_t i = 0; i < blocks.size() / 2; ++i) {
        file->append(blocks[i]);
    }
    ASSERT_TRUE(eventually([&] { return pass->framesDecoded() > 0; }));
    // The second waits for the decoder the first holds, though its recording has blocks to decode.
    auto waiting = transcriber.startRecordingPass(dir / "b.caf", {});
    for (size_t i = 0; i < 8; ++i) {
        second->append(blocks[i]);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waiting->framesDecoded(), 0);
    waiting.reset();
    const auto cancelledAt = std::chrono::steady_clock::now();
    pass.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 2s) << "cancelling waited for the recording";
    EXPECT_EQ(threadCount(), before);

    // The decoder is free again for the next recording.
    for (size_t i = blocks.size() / 2; i < blocks.size(); ++i) {
        file->append(blocks[i]);
    }
    file->finish();
    second->finish();
    auto next = transcriber.startRecordingPass(dir / "a.caf", {});
    EXPECT_EQ(next->finish(), Transcriber("en-US").transcribeDetailed(dir / "a.caf", {}));
}

TEST(RecordingPass, FailuresAreReportedAndTheWholeFilePassStillWorks) {
    test::TempDir dir;
    Transcriber transcriber("en-US");
    const auto blocks = captured(kLibrivox / "sense_and_sensibility_01_austen_64kb-0880.wav");

    // Not a recording the recorder writes.
    test::writeFile(dir / "other.wav", "RIFF....WAVE");
    auto wrongKind = transcriber.startRecordingPass(dir / "other.wav", {});
    EXPECT_THAT([&] { wrongKind->finish(); }, Throws<Error>(HasCode(AudioFileCode::unreadable)));
    auto missing = transcriber.startRecordingPass(dir / "gone.caf", {});
    EXPECT_THAT([&] { missing->finish(); }, Throws<Error>(HasCode(AudioFileCode::missing)));

    // The recording shrinks under the pass (another program truncated it).
    {
        auto file = RecordingFile::create(dir / "shrunk.caf", kMicrophone);
        auto pass = transcriber.startRecordingPass(dir / "shrunk.caf", {});
        for (size_t i = 0; i < blocks.size() / 2; ++i) {
            file->append(blocks[i]);
        }
        ASSERT_TRUE(eventually([&] { return pass->framesDecoded() >= 4096 * 4; }));
        ASSERT_EQ(::truncate((dir / "shrunk.caf").c_str(), 4096), 0);
        std::this_thread::sleep_for(200ms);
        file->finish();
        try {
            pass->finish();
            ADD_FAILURE() << "a shrinking recording was transcribed";
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(AudioFileCode::shrank)) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("shrank"));
        }
    }

    // A whole-file transcription asked for while a pass waits for its recording goes first; the pass gives
    // way, and the whole file of its recording is transcribed as ever.
    auto file = RecordingFile::create(dir / "held.caf", kMicrophone);
    auto pass = transcriber.startRecordingPass(dir / "held.caf", {});
    for (size_t i = 0; i < blocks.size() / 2; ++i) {
        file->append(blocks[i]);
    }
    ASSERT_TRUE(eventually([&] { return pass->framesDecoded() > 0; }));
    const auto other =
        transcriber.transcribeDetailed(kLibrivox / "sense_and_sensibility_01_austen_64kb-0920.wav", {});
    EXPECT_THAT(other.text, HasSubstr("respectable"));
    for (size_t i = blocks.size() / 2; i < blocks.size(); ++i) {
        file->append(blocks[i]);
    }
    file->finish();
    try {
        pass->finish();
        ADD_FAILURE() << "the pass went on after giving way";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(SpeechCode::passYielded)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("another transcription"));
    }
    EXPECT_EQ(transcriber.transcribeDetailed(dir / "held.caf", {}),
              Transcriber("en-US").transcribeDetailed(dir / "held.caf", {}));
}

}  // namespace
}  // namespace duzuruz
