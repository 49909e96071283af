/*
 * Tests VoiceProfileStore. It parses a model's "Title:" and "Style:" answer into a VoiceProfile,
 * decides when enough new speech has built up for a new profile, counts words, samples history
 * text, builds the instructions and stores the profile in SettingsStore. The second part drives
 * generate with FakeEngine. It checks that a profile is saved only when the engine's answer passes
 * parseAnswer, and that the request carries the newest thirty transcripts. VoiceProfile's third
 * field is the word count at generation, as the stored key wordCountAtGeneration shows.
 */
#include "core/profile/VoiceProfile.hpp"

#include "core/history/HistoryEntry.hpp"
#include "core/settings/Settings.hpp"

#include "FakeRewriteEngine.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

namespace duzuruz {
namespace {

using namespace VoiceProfileStore;

TEST(VoiceProfile, AnswerParsing) {
    struct Case {
        const char* answer;
        std::optional<VoiceProfile> expected;
    };
    const std::string title41(41, 'x');
    const std::string title40(40, 'x');
    // Keys match in any case and may be indented. Quotes, straight or curly, and a trailing period
    // are stripped from the title. The last Title/Style pair wins, and a missing Style gives an
    // empty summary. No title, a title left empty once quotes and dots go, or "Title:" not at the
    // start of a line all give nullopt.
    const Case cases[] = {
        {"Title: \u201cPipeline Poet.\u201d\nStyle: Short, technical requests.",
         VoiceProfile{"Pipeline Poet", "Short, technical requests.", 120}},
        {"title: Design Inspector\nstyle: Calm and precise.",
         VoiceProfile{"Design Inspector", "Calm and precise.", 120}},
        {"   TITLE:\t\"Deadline Whisperer\"  \n  \tStyle:  Fast.  ",
         VoiceProfile{"Deadline Whisperer", "Fast.", 120}},
        {"Sure! Here you go:\nTitle: A B\nStyle: one\nTitle: Late Winner\nStyle: two",
         VoiceProfile{"Late Winner", "two", 120}},
        {"Title: Only Title", VoiceProfile{"Only Title", "", 120}},
        {"Style: no title at all", std::nullopt},
        {"Title: \"...\"\nStyle: x", std::nullopt},
        {"The Title: Not At Start", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument becomes the profile's word count.
        EXPECT_EQ(parseAnswer(c.answer, 120), c.expected) << c.answer;
    }
    EXPECT_EQ(parseAnswer("Title: " + title40, 1)->title, title40);
    EXPECT_EQ(parseAnswer("Title: " + title41, 1), std::nullopt);
    // Forty characters, not forty bytes.
    std::string accented;
    for (int i = 0; i < 40; ++i) {
        accented += "e\u0301";
    }
    EXPECT_TRUE(parseAnswer("Title: " + accented, 1));
}

TEST(VoiceProfile, DueRule) {
    const VoiceProfile at300{"T", "", 300};
    // Traced: with no profile, 80 words make it due. With a profile made at 300 words, 550 is due
    // and 549 is not, a gap of 250. A count below the stored one (60) is not due. The extreme
    // stored counts would overflow a plain words − stored subtraction.
    const std::tuple<int64_t, std::optional<VoiceProfile>, bool> cases[] = {
        {79, std::nullopt, false},
        {80, std::nullopt, true},
        {549, at300, false},
        {550, at300, true},
        {60, at300, false},
        {1000, at300, true},
        // Counts from a hand-edited file: nothing overflows.
        {80, VoiceProfile{"T", "", INT64_MIN + 1}, true},
        {INT64_MAX, VoiceProfile{"T", "", INT64_MIN}, true},
        {INT64_MAX, VoiceProfile{"T", "", INT64_MAX}, false},
    };
    for (const auto& [words, stored, due] : cases) {
        EXPECT_EQ(isProfileDue(words, stored), due) << words;
    }
}

TEST(VoiceProfile, SpokenWordsAndSample) {
    // Runs of any whitespace split words, and empty or blank strings add nothing: 3 + 2 + 0 + 0 =
    // 5.
    EXPECT_EQ(spokenWordCount({"one two  three", "\tfour\nfive ", "", "   "}), 5);

    std::vector<std::string> transcripts;
    for (int i = 0; i < 40; ++i) {
        transcripts.push_back("entry " + std::to_string(i));
    }
    // The first thirty transcripts in list order are joined by newlines (entry 0 to entry 29), so
    // the list is taken as newest first.
    const std::string sample = sampleText(transcripts);
    EXPECT_EQ(sample.substr(0, 16), "entry 0\nentry 1\n");
    EXPECT_NE(sample.find("entry 29"), std::string::npos);
    EXPECT_EQ(sample.find("entry 30"), std::string::npos) << "only the newest thirty";

    const std::string sampled = sampleText(
        {std::string(3990, 'a'), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"});
    // The sample is cut at 4000 characters: 3990 a's, one newline and 9 é. A cut counted in bytes
    // would have kept only 4 two-byte é.
    EXPECT_EQ(sampled, std::string(3990, 'a') + "\n\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    EXPECT_EQ(sampleText({}), "");
}

TEST(VoiceProfile, InstructionsAreThreeLines) {
    const std::string instructions = personaInstructions();
    // The instructions end with the exact format that parseAnswer reads back.
    EXPECT_TRUE(instructions.ends_with("nothing else:\nTitle: <two word title>\nStyle: <one sentence>"));
    EXPECT_NE(
        instructions.find(R"(format: "Design Inspector", "Pipeline Poet", "Deadline Whisperer"). Then)"),
        std::string::npos);
}

TEST(VoiceProfile, StoredInSettings) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.json");
    EXPECT_EQ(load(settings), std::nullopt);
    save(settings, {"Pipeline Poet", "Short.", 300});
    EXPECT_EQ(load(SettingsStore(dir / "settings.json")), (VoiceProfile{"Pipeline Poet", "Short.", 300}));
    // Saving writes an object with summary, title and wordCountAtGeneration under the voiceProfile
    // key.
    EXPECT_EQ(
        nlohmann::json::parse(test::readFile(dir / "settings.json"))["voiceProfile"],
        nlohmann::json::parse(R"({"summary":"Short.","title":"Pipeline Poet","wordCountAtGeneration":300})"));

    for (const char* bad :
         {R"({"title":"T","summary":"S"})", R"({"title":"T","summary":1,"wordCountAtGeneration":1})",
          R"({"title":"T","summary":"S","wordCountAtGeneration":1.5})", R"("not an object")"}) {
        settings.set(Settings::kVoiceProfile, nlohmann::json::parse(bad));
        EXPECT_EQ(load(settings), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace duzuruz

namespace duzuruz {
namespace {

using test::FakeEngine;

std::vector<HistoryEntry> history(int entries) {
    std::vector<HistoryEntry> list;
    for (int i = 0; i < entries; ++i) {
        list.push_back(
            HistoryEntry::make("dictation " + std::to_string(i), "Dictation.", 1.0, OutputMode::exact));
    }
    return list;
}

TEST(VoiceProfileGeneration, SavesOnlyAUsableAnswer) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.json");
    const VoiceProfile previous{"Old Title", "Old.", 100};
    save(settings, previous);

    struct Case {
        const char* name;
        FakeEngine engine;
        int entries;
        std::optional<VoiceProfile> expected;
        int requests;
    };
    Case cases[] = {
        {"usable",
         {std::nullopt, FakeEngine::Behaviour::answer, "Title: \u201cPipeline Poet.\u201d\nStyle: Short."},
         40,
         VoiceProfile{"Pipeline Poet", "Short.", 400},
         1},
        {"no title", {std::nullopt, FakeEngine::Behaviour::answer, "Style: Short."}, 40, std::nullopt, 1},
        {"title too long",
         {std::nullopt, FakeEngine::Behaviour::answer, "Title: " + std::string(41, 'x')},
         40,
         std::nullopt,
         1},
        {"model fails", {std::nullopt, FakeEngine::Behaviour::fail}, 40, std::nullopt, 1},
        {"model unavailable",
         {std::string(RewriteEngine::kUnavailableNote), FakeEngine::Behaviour::answer, "x"},
         40,
         std::nullopt,
         0},
        {"no history text", {std::nullopt, FakeEngine::Behaviour::answer, "Title: A B"}, 0, std::nullopt, 0},
    };
    for (auto& c : cases) {
        // The previous profile is saved again before each case, so the check at 495 can tell
        // whether this case alone stored anything.
        save(settings, previous);
        // The 400 passed here becomes the saved profile's word count. An unavailable engine, or a
        // history with no text, makes no request at all.
        const auto made = generate(history(c.entries), 400, c.engine, settings);
        EXPECT_EQ(made, c.expected) << c.name;
        EXPECT_EQ(c.engine.requests, c.requests) << c.name;
        EXPECT_EQ(load(settings), c.expected ? *c.expected : previous)
            << c.name << ": stored only when usable";
    }
}

TEST(VoiceProfileGeneration, AsksWithTheNewestThirtyTranscripts) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.json");
    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, "Title: A B");
    generate(history(40), 1, engine, settings);
    // The request text follows sampleText's rule: dictation 0 to 29 of the 40, newline-joined.
    EXPECT_EQ(engine.lastText.substr(0, 24), "dictation 0\ndictation 1\n");
    EXPECT_NE(engine.lastText.find("dictation 29"), std::string::npos);
    EXPECT_EQ(engine.lastText.find("dictation 30"), std::string::npos);
    // The instructions sent are personaInstructions followed directly by
    // RewriteEngine::kClosingLine.
    EXPECT_EQ(engine.lastInstructions, personaInstructions() + std::string(RewriteEngine::kClosingLine));
    EXPECT_EQ(spokenWordCount(history(3)), 6);
}

}  // namespace
}  // namespace duzuruz
