// The pronunciation dictionary cut to what the language model knows, on the installed English model.
#include "services/speech/RecognisableDictionary.hpp"

#include "services/speech/Transcriber.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace duzuruz {

// Declared so gtest prints a DetailedTranscription readably when an EXPECT_EQ below fails; the
// definition is in RecordingPassTest.cpp.
void PrintTo(const DetailedTranscription& t, std::ostream* out);

namespace {

namespace fs = std::filesystem;

// A multiset, so a line that repeats in a dictionary is counted each time instead of being
// collapsed.
std::multiset<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::multiset<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// The headword of a dictionary line: the text before the first space with any "(n)" variant suffix
// removed, so "read(2) R EH D" gives "read".
std::string wordOf(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    return word.substr(0, word.find('('));
}

TEST(RecognisableDictionary, KeepsEveryPronunciationOfTheModelsWordsAndIsMadeOnce) {
    test::TempDir cache;
    const SpeechModel model = locateSpeechModel("en-US");
    const fs::path made = recognisableDictionary(model, cache.path());
    ASSERT_NE(made, model.dictionary);
    EXPECT_EQ(made.parent_path(), cache / "speech");

    const auto full = linesOf(model.dictionary);
    const auto kept = linesOf(made);
    // The cut keeps more than half of the lines, yet it drops some.
    EXPECT_GT(kept.size(), full.size() / 2);
    EXPECT_LT(kept.size(), full.size());
    std::set<std::string> keptWords;
    for (const auto& line : kept) {
        // Each kept line is copied unchanged and occurs exactly once in the full dictionary.
        EXPECT_EQ(full.count(line), 1u) << line;
        keptWords.insert(wordOf(line));
    }
    // A word is kept with all its pronunciations, or not at all.
    for (const auto& line : full) {
        if (keptWords.count(wordOf(line))) {
            EXPECT_EQ(kept.count(line), 1u) << line;
        }
    }
    for (const char* word : {"the", "read", "dashwood", "respectable"}) {
        EXPECT_EQ(keptWords.count(word), 1u) << word;
    }

    const auto madeAt = fs::last_write_time(made);
    // A second call returns the same path and leaves the file's modification time as it was.
    EXPECT_EQ(recognisableDictionary(model, cache.path()), made);
    EXPECT_EQ(fs::last_write_time(made), madeAt) << "made again";
}

TEST(RecognisableDictionary, TheWholeDictionaryWhenTheCutOneCannotBeKept) {
    test::TempDir cache;
    // A plain file at cache/speech stops the cut dictionary from being written there, so the full
    // one comes back.
    test::writeFile(cache / "speech", "a file where the folder should be");
    const SpeechModel model = locateSpeechModel("en-US");
    EXPECT_EQ(recognisableDictionary(model, cache.path()), model.dictionary);

    SpeechModel broken = model;
    // A language-model path that holds no language model also yields the full dictionary.
    broken.languageModel = cache / "speech";
    EXPECT_EQ(recognisableDictionary(broken, cache / "elsewhere"), broken.dictionary);
}

TEST(RecognisableDictionary, RecognitionIsTheSameAsWithTheWholeDictionary) {
    test::TempDir cache;
    Transcriber::Options cut;
    cut.dictionaryCache = cache.path();
    Transcriber::Options whole;
    whole.dictionaryCache.clear();
    Transcriber withCut("en-US", cut);
    Transcriber withWhole("en-US", whole);
    for (const auto& entry : fs::directory_iterator("/usr/share/pocketsphinx/test/data/librivox")) {
        if (entry.path().extension() == ".wav") {
            SCOPED_TRACE(entry.path().filename().string());
            // Both transcribers get the same extra word, so any difference could come only from
            // the dictionary.
            EXPECT_EQ(withCut.transcribeDetailed(entry.path(), {"Kubernetes"}),
                      withWhole.transcribeDetailed(entry.path(), {"Kubernetes"}));
        }
    }
}

}  // namespace
}  // namespace duzuruz
