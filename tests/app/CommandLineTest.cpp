#include "app/CommandLine.hpp"

#include "app/SelfTestRunner.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace duzuruz {
namespace {

using Mode = Command::Mode;

// One argument list and the whole Command it must produce; the comparison relies on Command's own
// equality.
struct ParseCase {
    std::vector<std::string> arguments;
    Command expected;
};

TEST(CommandLine, ArgumentScan) {
    // Read together, the rows show these rules. The last mode flag wins. A mode flag with no value
    // that follows gives usage. A trailing --locale with no value keeps the default locale. A help
    // flag anywhere gives usage. Flags match only as whole, case-sensitive strings, and the word
    // after a flag is taken as its value even when it looks like a flag.
    const ParseCase cases[] = {
        {{}, {Mode::app, "", "en-US"}},
        {{"--locale", "fr-FR"}, {Mode::app, "", "fr-FR"}},
        {{"--transcribe"}, {Mode::usage, "", "en-US"}},
        {{"--transcribe", "a.wav", "--locale"}, {Mode::transcribe, "a.wav", "en-US"}},
        {{"--transcribe", "a.wav", "--locale", "de-DE"}, {Mode::transcribe, "a.wav", "de-DE"}},
        {{"--locale", "de-DE", "--stream-transcribe", "b.flac"}, {Mode::streamTranscribe, "b.flac", "de-DE"}},
        {{"--format", "x", "--selftest"}, {Mode::selfTest, "", "en-US"}},
        {{"--selftest", "--format", "x"}, {Mode::format, "x", "en-US"}},
        {{"--format", "--selftest"}, {Mode::format, "--selftest", "en-US"}},  // a value is taken as it is
        {{"--format", "a", "--transform", "b"}, {Mode::transform, "b", "en-US"}},
        {{"--insert-test", ""}, {Mode::insertTest, "", "en-US"}},
        {{"--selftest", "--help"}, {Mode::usage, "", "en-US"}},
        {{"--format", "x", "-h"}, {Mode::usage, "", "en-US"}},
        {{"--Format", "x"}, {Mode::usage, "", "en-US"}},  // case-sensitive
        {{"--format=x"}, {Mode::usage, "", "en-US"}},     // whole strings only
        {{"--format", "x", "--insert-test"}, {Mode::usage, "", "en-US"}},
        {{"stray"}, {Mode::usage, "", "en-US"}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) {
            // Brackets make empty and space-holding arguments visible in a failure message; for
            // example {"--insert-test", ""} prints "[--insert-test] [] ".
            joined += "[" + a + "] ";
        }
        EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << joined;
    }
}

TEST(CommandLine, UsageColumns) {
    // getline splits on newlines, so a final newline adds no empty line to the count.
    std::istringstream in{std::string(usageText())};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 12u);
    // Lines 4, 5, 9 and 12 put their description at the 36th character.
    for (int n : {4, 5, 9, 12}) {
        const auto& line = lines[static_cast<size_t>(n - 1)];
        EXPECT_EQ(line[34], ' ') << n;
        EXPECT_NE(line[35], ' ') << n;
    }
    for (int n : {6, 8, 11}) {
        // These lines hold nothing until index 34, their first non-space character.
        EXPECT_EQ(lines[static_cast<size_t>(n - 1)].find_first_not_of(' '), 34u) << n;
    }
}

// A failing test in the middle must not stop the ones after it, and the result is false if any
// test failed.
TEST(SelfTestRunner, RunsEveryTestEvenAfterAFailure) {
    std::vector<std::string> ran;
    const std::vector<SelfTest> tests = {
        {"A",
         [&](std::ostream& out) {
             ran.push_back("A");
             out << "PASS: a\n";
             return true;
         }},
        {"B",
         [&](std::ostream& out) {
             ran.push_back("B");
             out << "FAIL: b\n";
             return false;
         }},
        {"C",
         [&](std::ostream& out) {
             ran.push_back("C");
             out << "PASS: c\n";
             return true;
         }},
    };
    std::ostringstream out;
    EXPECT_FALSE(runSelfTests(tests, out));
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(out.str(), "PASS: a\nFAIL: b\nPASS: c\n") << "the runner adds nothing of its own";
    // The same stream is used again; only the returned value is checked, which is true when every
    // test passes.
    EXPECT_TRUE(runSelfTests({tests[0], tests[2]}, out));
}

// The owners come back in registration order, so this fixes the order in which a full self-test
// run reports.
TEST(SelfTestRunner, RegisteredOrder) {
    std::vector<std::string_view> owners;
    for (const auto& t : registeredSelfTests()) {
        owners.push_back(t.owner);
    }
    EXPECT_EQ(owners, (std::vector<std::string_view>{
                          "TextFormatter", "LearnedStore", "PromptCoach", "ConfidenceLens", "MeaningGuard",
                          "Transcriber", "WaveformSampler", "AudioVisualizationPipeline", "HistoryEntry",
                          "DictationHUDGeometry", "MenuBarWaveformRenderer", "AudioInputDeviceRouter"}));
}

}  // namespace
}  // namespace duzuruz
