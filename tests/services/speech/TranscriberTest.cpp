// The real recogniser on real recordings (LibriVox, public domain, from Debian's pocketsphinx-testdata).
#include "services/speech/Transcriber.hpp"

#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <functional>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every test that decodes reads its audio from this directory and none of them creates it, so
// these tests need the installed recordings to exist here.
const fs::path kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";
const fs::path k0880 =
    kLibrivox / "sense_and_sensibility_01_austen_64kb-0880.wav";  // he was not an ill disposed young man
const fs::path k0920 =
    kLibrivox / "sense_and_sensibility_01_austen_64kb-0920.wav";  // …still more respectable than he was

// Writes `file` again in another rate / channel count, through the converter under test's sibling path.
void rewrite(const fs::path& from, const fs::path& to, double rate, uint32_t channels, int format) {
    AudioFileReader reader(from);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = format;
    // ASSERT_NE is allowed here only because rewrite returns void; a failure returns from rewrite,
    // not from the test that called it.
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    AudioBufferConverter converter;
    // Blocks of 4096 frames are read until read gives an empty result. Each is converted to the
    // requested rate and channel count as float32, so sf_writef_float can take it directly while
    // libsndfile encodes it as the file's own format, such as PCM_16 for the FLAC variant.
    while (auto block = reader.read(4096)) {
        AudioBuffer converted =
            converter.convert(*std::move(block), {rate, channels, SampleFormat::float32, true});
        // sf_writef_float counts frames, not samples, so a stereo block writes two floats per
        // frame and frameLength is the right count.
        sf_writef_float(out, converted.samples<float>().data(), converted.frameLength());
    }
    sf_close(out);
}

void writeSilence(const fs::path& to, double seconds) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &info);
    // The frame count is rate times seconds: 2.0 gives 32000 zero frames, and 0.0 gives an empty
    // vector, so the WAV has a header and no audio, which is the "empty.wav" case.
    std::vector<float> zeros(static_cast<size_t>(16000 * seconds), 0.0f);
    sf_writef_float(out, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(out);
}

TEST(Transcriber, FileRecognitionWithConfidencesAndReview) {
    Transcriber transcriber("en-US");
    // The empty braces are an empty vocabulary, so only the installed dictionary is used.
    const DetailedTranscription result = transcriber.transcribeDetailed(k0880, {});
    EXPECT_THAT(result.text, HasSubstr("he was not an"));
    EXPECT_THAT(result.text, HasSubstr("young man"));
    // Between one and three words are flagged: the test expects some misheard words, but not most
    // of the sentence.
    EXPECT_LE(result.confidenceIssues.size(), 3u);
    EXPECT_FALSE(result.confidenceIssues.empty()) << "the misheard words have low posteriors";
    for (const auto& issue : result.confidenceIssues) {
        // A flagged word must have a confidence below 0.88, appear in the text, and offer at most
        // two alternatives.
        EXPECT_LT(issue.confidence, 0.88) << issue.heard;
        EXPECT_THAT(result.text, HasSubstr(issue.heard));
        EXPECT_LE(issue.alternatives.size(), 2u);
    }
}

TEST(Transcriber, OtherRatesAndChannelsDecode) {
    // Resampling changes the signal a little and the recogniser's uncertain words with it; the words it is
    // sure of stay. Telephone bandwidth (8 kHz) loses half of what the model listens to, so only "decodes".
    test::TempDir dir;
    Transcriber transcriber("en-US");
    // Each row holds the output name, sample rate, channel count, libsndfile container and
    // encoding, and a phrase the text must contain. At 8 kHz the phrase is empty, and
    // HasSubstr("") always matches, so only the non-empty check below applies.
    const std::tuple<const char*, double, uint32_t, int, const char*> variants[] = {
        {"48k-stereo.wav", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "he was not"},
        {"44k.flac", 44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "he was not"},
        {"22k.caf", 22050, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT, "he was not"},
        {"8k.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
    };
    for (const auto& [name, rate, channels, format, words] : variants) {
        rewrite(k0880, dir / name, rate, channels, format);
        // One Transcriber decodes every variant in turn, so it must accept files of differing
        // rates and channels one after another.
        const std::string text = transcriber.transcribeDetailed(dir / name, {}).text;
        EXPECT_THAT(text, HasSubstr(words)) << name;
        EXPECT_FALSE(text.empty()) << name;
    }
}

TEST(Transcriber, SilenceAndBadFiles) {
    test::TempDir dir;
    writeSilence(dir / "silence.wav", 2.0);
    writeSilence(dir / "empty.wav", 0.0);
    Transcriber transcriber("en-US");
    // Two seconds of zeros and a file with no frames must both give empty text and no flagged
    // words rather than an error.
    for (const char* name : {"silence.wav", "empty.wav"}) {
        const auto result = transcriber.transcribeDetailed(dir / name, {});
        EXPECT_EQ(result.text, "") << name;
        EXPECT_TRUE(result.confidenceIssues.empty()) << name;
    }
    test::writeFile(dir / "text.wav", "RIFF but not really");
    // The fr-FR transcriber is built outside any try block, so construction must not throw; the
    // missing model is reported only when it is used.
    Transcriber french("fr-FR");
    // Each failure carries the code a caller branches on, and the words the user reads.
    struct Case {
        const char* what;
        std::function<void()> action;
        Error expected;
    };
    // Each expected Error supplies a domain, a code and a message fragment; the loop compares
    // domain and code exactly and the message only as a substring.
    const Case cases[] = {
        {"not audio", [&] { transcriber.transcribeDetailed(dir / "text.wav", {}); },
         Error(AudioFileCode::unreadable, "cannot be read as audio")},
        {"no file", [&] { transcriber.transcribeDetailed(dir / "nothing.wav", {}); },
         Error(AudioFileCode::missing, "nothing.wav does not exist")},
        {"streamed, not audio", [&] { transcriber.transcribeStreaming(dir / "text.wav", {}, {}); },
         Error(AudioFileCode::unreadable, "cannot be read as audio")},
        {"no model, file", [&] { french.transcribeDetailed(k0880, {}); },
         Error(SpeechCode::modelMissing, "No speech model for fr-FR is installed")},
        {"no model, live", [&] { french.startLive({}, {}); },
         Error(SpeechCode::modelMissing, "No speech model for fr-FR is installed")},
        {"no model, checked", [&] { french.ensureModelInstalled(); },
         Error(SpeechCode::modelMissing, "this build ships en-US only")},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            // Reaching this line means the action returned normally, which counts as a failure.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), c.expected.domain()) << c.what;
            EXPECT_EQ(e.code(), c.expected.code()) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.expected.what())) << c.what;
        }
    }
}

TEST(Transcriber, VocabularyTeachesAWordTheDictionaryLacks) {
    // A model whose dictionary lacks "respectable", which the 0920 recording says.
    test::TempDir root;
    const SpeechModel installed = locateSpeechModel("en-US");
    fs::create_directories(root / "en-us");
    // The acoustic model and language model are linked rather than copied; only the dictionary is
    // rewritten, so the new model differs from the installed one in that word alone.
    fs::create_directory_symlink(installed.acousticModel, root / "en-us" / "en-us");
    fs::create_symlink(installed.languageModel, root / "en-us" / "en-us.lm.bin");
    {
        std::ifstream in(installed.dictionary);
        std::ofstream out(root / "en-us" / "cmudict-en-us.dict");
        for (std::string line; std::getline(in, line);) {
            // The dictionary lists a word followed by a space, and each further pronunciation as
            // "word(n)". Both forms are dropped so that no pronunciation of "respectable" is left.
            if (!line.starts_with("respectable ") && !line.starts_with("respectable(")) {
                out << line << '\n';
            }
        }
    }
    Transcriber::Options options;
    options.modelRoot = root.path();
    Transcriber without("en-US", options);
    EXPECT_THAT(without.transcribeDetailed(k0920, {}).text, ::testing::Not(HasSubstr("respectable")));
    // A second Transcriber is built on the same root, so the word taught below cannot have leaked
    // from the first one's decode.
    Transcriber with("en-US", options);
    EXPECT_THAT(with.transcribeDetailed(k0920, {"Respectable"}).text, HasSubstr("Respectable"))
        << "added with a generated pronunciation, written in the user's spelling";
}

TEST(Transcriber, LivePathReportsProvisionalThenFinalText) {
    Transcriber transcriber("en-US");
    std::vector<std::pair<std::string, std::string>> updates;
    // The lock guards the vector in case the callback runs on a thread other than the test's.
    std::mutex m;
    const std::string text =
        transcriber.transcribeStreaming(k0880, {}, [&](const auto& finalized, const auto& volatileText) {
            std::lock_guard lock(m);
            updates.emplace_back(finalized, volatileText);
        });
    EXPECT_THAT(text, HasSubstr("young man"));
    // At least two updates are needed: one that is only provisional, and a last one with the final
    // text.
    ASSERT_GE(updates.size(), 2u);
    EXPECT_TRUE(updates.front().first.empty() && !updates.front().second.empty()) << "provisional text first";
    EXPECT_EQ(updates.back().first, text) << "the last update is final";
    EXPECT_EQ(updates.back().second, "");
}

TEST(Transcriber, LiveSessionEdges) {
    Transcriber transcriber("en-US");
    // 4800 frames at 48 kHz is one tenth of a second of silence.
    const auto block = *AudioBuffer::make(AudioFormat::float32Mono(48000), 4800);
    EXPECT_NO_THROW(transcriber.streamLiveAudio(block)) << "no session: ignored";
    // With no session started, finishLive returns an empty string instead of throwing.
    EXPECT_EQ(transcriber.finishLive(), "");

    // Fed far faster than it can decode, the live input drops audio and says so at the end.
    AudioFileReader reader(kLibrivox / "sense_and_sensibility_01_austen_64kb-0870.wav");
    std::vector<AudioBuffer> blocks;
    while (auto b = reader.read(1024)) {
        blocks.push_back(*std::move(b));
    }
    transcriber.startLive({}, {});
    // Four passes over the whole recording with no pause feed audio much faster than real time,
    // which forces the live input to drop some.
    for (int round = 0; round < 4; ++round) {
        for (const auto& b : blocks) {
            transcriber.streamLiveAudio(b);
        }
    }
    EXPECT_TRUE(transcriber.liveDidDropAudio());
    try {
        // The overrun is reported by finishLive throwing, after liveDidDropAudio has already said
        // so.
        transcriber.finishLive();
        ADD_FAILURE() << "no overrun reported";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(SpeechCode::liveOverrun)) << e.domain() << " " << e.code();
        EXPECT_STREQ(e.what(), "Live recognition fell behind; using the complete recording instead.");
    }
    EXPECT_NO_THROW(transcriber.streamLiveAudio(blocks.front())) << "after the session: ignored";

    // A new session cancels the old one; the old callback is never called again.
    std::atomic<int> oldCalls{0};
    transcriber.startLive({}, [&](const auto&, const auto&) { ++oldCalls; });
    for (size_t i = 0; i < 10; ++i) {
        // This needs the 0870 recording to be at least 10 blocks of 1024 frames long.
        transcriber.streamLiveAudio(blocks[i]);
    }
    transcriber.startLive({}, {});
    // This snapshot is taken right after the restart, so any later call to the first callback
    // would make the count differ at the end.
    const int callsAtRestart = oldCalls;
    for (size_t i = 0; i < 10; ++i) {
        transcriber.streamLiveAudio(blocks[i]);
    }
    transcriber.cancelLive();
    EXPECT_EQ(oldCalls, callsAtRestart);
}

TEST(Transcriber, SelfTest) {
    std::ostringstream out;
    EXPECT_TRUE(Transcriber::runSelfTest(out));
    // The whole output must be exactly this one PASS line.
    EXPECT_EQ(out.str(), "PASS: progressive live speech reporting\n");
}

}  // namespace
}  // namespace duzuruz
