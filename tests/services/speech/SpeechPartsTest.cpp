// The recogniser's building blocks: model lookup, pronunciations and audio files.
#include "services/audio/AudioFileReader.hpp"
#include "services/speech/Pronouncer.hpp"
#include "services/speech/SpeechModel.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The phone set of the installed English model; every phone the Pronouncer produces must be one of
// these.
const std::set<std::string> kModelPhones = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                            "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                            "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                            "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

TEST(SpeechModel, LocatesTheInstalledEnglishModel) {
    const SpeechModel model = locateSpeechModel("en-US");
    EXPECT_TRUE(fs::exists(model.acousticModel / "mdef"));
    EXPECT_EQ(model.languageModel.filename(), "en-us.lm.bin");
    EXPECT_EQ(model.dictionary.filename(), "cmudict-en-us.dict");
    // An underscore and a lower-case region resolve to the same model as en-US.
    EXPECT_EQ(locateSpeechModel("en_us").dictionary, model.dictionary);
}

TEST(SpeechModel, MissingLocaleSaysWhatToInstall) {
    // The message repeats the locale as given, even an empty one or one holding a path, and each
    // must fail as a missing model.
    const std::pair<std::string, std::string> cases[] = {
        {"fr-FR", "No speech model for fr-FR is installed"},
        {"../en-us", "No speech model for ../en-us is installed"},
        {"", "No speech model for  is installed"},
    };
    for (const auto& [locale, message] : cases) {
        try {
            locateSpeechModel(locale);
            ADD_FAILURE() << locale;
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(SpeechCode::modelMissing)) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
    test::TempDir empty;
    try {
        // With an empty model root, the error names the package that provides the English model.
        locateSpeechModel("en-US", empty.path());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(SpeechCode::modelMissing)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("pocketsphinx-en-us"));
    }
}

TEST(SpeechModel, InstalledLocalesAreTheFoldersWithAWholeModel) {
    test::TempDir root;
    // Lays out a model folder with an acoustic/mdef file, a language model file and words.dict,
    // each of them optional.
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
    // Only complete folders with locale names count; they come back sorted, with the region in
    // upper case and the script capitalised, as in zh-Hant-TW.
    const std::vector<std::string> expected = {"de-DE", "en-US", "es-419", "fr", "zh-Hant-TW"};
    EXPECT_EQ(installedSpeechLocales(root.path()), expected);
    for (const auto& locale : expected) {
        // Each listed locale must also be one that locateSpeechModel resolves under the same root.
        EXPECT_NO_THROW(locateSpeechModel(locale, root.path())) << locale;
    }

    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(installedSpeechLocales(root / "missing").empty());
    const auto system = installedSpeechLocales();
    EXPECT_NE(std::find(system.begin(), system.end(), "en-US"), system.end());
}

TEST(Pronouncer, MapsEspeakPhonemesOntoTheModelsPhones) {
    // Stress marks are dropped, one symbol can become two phones ("@L" becomes "AH L"), and a
    // symbol with no model phone gives nullopt.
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
        // Words that mix case and carry a non-ASCII letter still get a pronunciation.
        const auto phones = Pronouncer::phones(word);
        ASSERT_TRUE(phones) << word;
        std::istringstream in(*phones);
        for (std::string phone; in >> phone;) {
            EXPECT_TRUE(kModelPhones.count(phone)) << word << ": " << phone;
        }
    }
    EXPECT_EQ(Pronouncer::phones("ChatGPT"), "CH AE T JH IY P IY T IY") << "capitals are spelled out";
    // An empty word has no pronunciation.
    EXPECT_EQ(Pronouncer::phones(""), std::nullopt);
}

TEST(AudioFileReader, ReadsInBlocksAndReportsBadFiles) {
    const fs::path wav =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
    AudioFileReader reader(wav);
    EXPECT_EQ(reader.format().sampleRate, 16000);
    EXPECT_EQ(reader.format().channelCount, 1u);
    int64_t total = 0;
    while (auto block = reader.read(4096)) {
        // No block is longer than asked for, and together the blocks account for every frame the
        // file reports.
        EXPECT_LE(block->frameLength(), 4096u);
        total += block->frameLength();
    }
    EXPECT_EQ(total, reader.frameCount());

    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "this is not audio");
    // Each failure carries its code, a message saying what went wrong and the file's name.
    const std::tuple<fs::path, AudioFileCode, std::string> bad[] = {
        {dir / "missing.wav", AudioFileCode::missing, "does not exist"},
        {dir / "notes.txt", AudioFileCode::unreadable, "cannot be read as audio"},
    };
    for (const auto& [file, code, message] : bad) {
        try {
            AudioFileReader r(file);
            ADD_FAILURE() << file;
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(code)) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(message));
            EXPECT_THAT(e.what(), HasSubstr(file.filename().string()));
        }
    }
    // A recording cut short mid-way reads what is there.
    const std::string full = test::readFile(wav);
    // Half the bytes plus one keeps the header but stops the data mid-way, so reading yields some
    // frames but fewer than the whole file holds.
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
