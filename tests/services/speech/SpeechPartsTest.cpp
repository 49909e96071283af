// The recogniser's building blocks: model lookup, pronunciations, audio files and conversion.
#include "core/audio/Tone.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/speech/Pronouncer.hpp"
#include "services/speech/SpeechModel.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <sstream>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::set<std::string> kModelPhones = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                            "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                            "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                            "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

TEST(SpeechModel, LocatesTheInstalledEnglishModel) {
    const SpeechModel model = locateSpeechModel("en-US");
    EXPECT_TRUE(fs::exists(model.acousticModel / "mdef"));
    EXPECT_EQ(model.languageModel.filename(), "en-us.lm.bin");
    EXPECT_EQ(model.dictionary.filename(), "cmudict-en-us.dict");
    EXPECT_EQ(locateSpeechModel("en_us").dictionary, model.dictionary);
}

TEST(SpeechModel, MissingLocaleSaysWhatToInstall) {
    const std::pair<std::string, std::string> cases[] = {
        {"fr-FR", "No speech model for fr-FR is installed"},
        {"../en-us", "No speech model for ../en-us is installed"},
        {"", "No speech model for  is installed"},
    };
    for (const auto& [locale, message] : cases) {
        try {
            locateSpeechModel(locale);
            ADD_FAILURE() << locale;
        } catch (const SpeechModelMissing& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
    test::TempDir empty;
    try {
        locateSpeechModel("en-US", empty.path());
        ADD_FAILURE();
    } catch (const SpeechModelMissing& e) {
        EXPECT_THAT(e.what(), HasSubstr("pocketsphinx-en-us"));
    }
}

TEST(SpeechModel, InstalledLocalesAreTheFoldersWithAWholeModel) {
    test::TempDir root;
    const auto model = [&](const std::string& folder, bool acoustic, const char* languageModel,
                           bool dictionary) {
        fs::create_directories(root / folder);
        if (acoustic) {
            test::writeFile(root / folder / "acoustic" / "mdef", "");
        }
        if (languageModel) {
            test::writeFile(root / folder / languageModel, "");
        }
        if (dictionary) {
            test::writeFile(root / folder / "words.dict", "");
        }
    };
    model("en-us", true, "en-us.lm.bin", true);
    model("de-de", true, "de.lm.bin", true);
    model("zh-hant-tw", true, "zh.lm.bin", true);
    model("es-419", true, "es.lm.bin", true);
    model("fr", true, "fr.lm.bin", true);
    model("pt-br", true, "pt.lm.bin", false);          // no dictionary
    model("it-it", true, "it-it-phone.lm.bin", true);  // only the phone model
    model("nl-nl", false, "nl.lm.bin", true);          // no acoustic model
    model("en_GB", true, "en.lm.bin", true);           // a name the lookup never tries
    model(".cache", true, "x.lm.bin", true);           // no locale
    model("x", true, "x.lm.bin", true);                // no locale
    test::writeFile(root / "sv-se", "a file, not a folder");
    const std::vector<std::string> expected = {"de-DE", "en-US", "es-419", "fr", "zh-Hant-TW"};
    EXPECT_EQ(installedSpeechLocales(root.path()), expected);
    for (const auto& locale : expected) {
        EXPECT_NO_THROW(locateSpeechModel(locale, root.path())) << locale;
    }

    EXPECT_TRUE(installedSpeechLocales(root / "missing").empty());
    const auto system = installedSpeechLocales();
    EXPECT_NE(std::find(system.begin(), system.end(), "en-US"), system.end());
}

TEST(Pronouncer, MapsEspeakPhonemesOntoTheModelsPhones) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"tS", "CH"},        {"dZ", "JH"},        {"'aI", "AY"},       {",oU", "OW"},
        {"@L", "AH L"},      {"t#", "T"},         {"n-", "N"},         {"3:", "ER"},
        {":", std::nullopt}, {"?", std::nullopt}, {"'", std::nullopt}, {"Q!", std::nullopt},
    };
    for (const auto& [espeak, phones] : cases) {
        EXPECT_EQ(Pronouncer::mapPhoneme(espeak), phones) << espeak;
    }
}

TEST(Pronouncer, WordsGetPronunciationsInThePhoneSet) {
    for (const char* word : {"kubectl", "ChatGPT", "dashwood", "respectable", "naïve"}) {
        const auto phones = Pronouncer::phones(word);
        ASSERT_TRUE(phones) << word;
        std::istringstream in(*phones);
        for (std::string phone; in >> phone;) {
            EXPECT_TRUE(kModelPhones.count(phone)) << word << ": " << phone;
        }
    }
    EXPECT_EQ(Pronouncer::phones("ChatGPT"), "CH AE T JH IY P IY T IY") << "capitals are spelled out";
    EXPECT_EQ(Pronouncer::phones(""), std::nullopt);
}

AudioBuffer tone(double rate, uint32_t channels, uint32_t frames, float hz = 440, double phase0 = 0) {
    return toneBuffer({rate, channels, SampleFormat::float32, true}, frames, 0.5f, hz, phase0);
}

const AudioFormat k16kInt16{16000, 1, SampleFormat::int16, true};

TEST(AudioBufferConverter, CapacityRule) {
    EXPECT_EQ(AudioBufferConverter::outputCapacity(48000, 16000, 4800), 1600u);
    EXPECT_EQ(AudioBufferConverter::outputCapacity(44100, 16000, 4096), 1487u);  // ceil(1486.08)
    EXPECT_EQ(AudioBufferConverter::outputCapacity(48000, 16000, 0), 1u);
    EXPECT_EQ(AudioBufferConverter::outputCapacity(8000, 16000, 100), 200u);
}

TEST(AudioBufferConverter, PassesThroughAndReusesItsResampler) {
    AudioBufferConverter converter;
    AudioBuffer same = tone(16000, 1, 160);
    const void* storage = same.samples<float>().data();
    const AudioBuffer passed = converter.convert(std::move(same), AudioFormat::float32Mono(16000));
    EXPECT_EQ(passed.samples<float>().data(), storage) << "the buffer itself, not a copy";
    EXPECT_EQ(converter.resamplersCreated(), 0);

    converter.convert(tone(48000, 2, 4800), k16kInt16);
    converter.convert(tone(48000, 2, 4800), k16kInt16);
    EXPECT_EQ(converter.resamplersCreated(), 1) << "same formats: one resampler";
    converter.convert(tone(44100, 2, 4410), k16kInt16);
    EXPECT_EQ(converter.resamplersCreated(), 2) << "a new input format: a new resampler";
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
        const double phase = 2 * std::numbers::pi * 440 * 6000.0 * i / 48000;
        const AudioBuffer out =
            blocks.convert(tone(48000, 2, 6000, 440, phase), AudioFormat::float32Mono(16000));
        pieces.insert(pieces.end(), out.samples<float>().begin(), out.samples<float>().end());
    }
    const auto a = all.samples<float>();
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
    EXPECT_LT(frames, 16000u);
    const auto tail = converter.flush();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->format(), k16kInt16);
    EXPECT_NEAR(static_cast<double>(frames + tail->frameLength()), 16000.0, 2.0);
    EXPECT_FALSE(AudioBufferConverter().flush()) << "nothing held back without resampling";
}

TEST(AudioBufferConverter, Int16OutputClips) {
    auto loud = *AudioBuffer::make(AudioFormat::float32Mono(16000), 3);
    loud.setFrameLength(3);
    loud.samples<float>()[0] = 2.0f;
    loud.samples<float>()[1] = -2.0f;
    loud.samples<float>()[2] = 0.25f;
    AudioBufferConverter converter;
    const AudioBuffer out = converter.convert(std::move(loud), k16kInt16);
    const auto s = out.samples<int16_t>();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32767);
    EXPECT_EQ(s[2], 8192);
}

TEST(AudioFileReader, ReadsInBlocksAndReportsBadFiles) {
    const fs::path wav =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
    AudioFileReader reader(wav);
    EXPECT_EQ(reader.format().sampleRate, 16000);
    EXPECT_EQ(reader.format().channelCount, 1u);
    int64_t total = 0;
    while (auto block = reader.read(4096)) {
        EXPECT_LE(block->frameLength(), 4096u);
        total += block->frameLength();
    }
    EXPECT_EQ(total, reader.frameCount());

    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "this is not audio");
    const std::pair<fs::path, std::string> bad[] = {
        {dir / "missing.wav", "does not exist"},
        {dir / "notes.txt", "cannot be read as audio"},
    };
    for (const auto& [file, message] : bad) {
        try {
            AudioFileReader r(file);
            ADD_FAILURE() << file;
        } catch (const AudioFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
            EXPECT_THAT(e.what(), HasSubstr(file.filename().string()));
        }
    }
    // A recording cut short mid-way reads what is there.
    const std::string full = test::readFile(wav);
    test::writeFile(dir / "cut.wav", full.substr(0, full.size() / 2 + 1));
    AudioFileReader cut(dir / "cut.wav");
    int64_t frames = 0;
    while (auto block = cut.read(4096)) {
        frames += block->frameLength();
    }
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, total);
}

}  // namespace
}  // namespace duzuruz
