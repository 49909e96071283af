// The Studio window of the real program, driven through the accessibility bus as a screen reader user would:
// its pages, the history console's search, and a flagged word corrected in the review bar teaching the
// learned store.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using test::DictationProgram;

// Runs the accessibility driver against the program; its standard output, or a failure with its message.
std::string drive(const std::vector<std::string>& arguments) {
    const auto result = test::driveAccessibility(arguments);
    EXPECT_EQ(result.exitStatus, 0) << "atspi_drive " << arguments.front() << ": " << result.err;
    return result.out;
}

// Whether a showing element's name is `name` (or, with `prefix`, starts with it).
bool showing(const std::string& name, bool prefix = false) {
    std::istringstream names(drive({"names"}));
    for (std::string line; std::getline(names, line);) {
        if (prefix ? line.rfind(name, 0) == 0 : line == name) {
            return true;
        }
    }
    return false;
}

void waitShowing(const std::string& name) {
    drive({"wait", name, "15"});
}

nlohmann::json learned(const DictationProgram& program) {
    const auto file = program.supportDirectory() / "learned.json";
    if (!std::filesystem::exists(file)) {
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(test::readFile(file), nullptr, false);
}

class Studio : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Desktop::get();
        test::soundServer();
    }
};

TEST_F(Studio, PagesSearchAndAWordCorrectedInTheReviewBar) {
    // Exact mode with automatic insertion: every LibriVox result carries review items, so the result waits
    // in the Studio with the review bar.
    DictationProgram program({{"outputMode", "verbatim"}, {"autoPaste", true}, {"saveHistory", false}}, true);

    // The window opens on the studio page; the sidebar reaches the other two.
    waitShowing("Kivo Field audio visualization");
    waitShowing("LIVE CAPTION");
    const size_t away = program.mark();
    const auto awayAt = std::chrono::steady_clock::now();
    drive({"press", "Settings"});
    waitShowing("Hold key");
    for (const char* row : {"Language", "Local history", "Insert automatically", "Auto-copy", "Microphone",
                            "Accessibility", "Model server", "Model server address"}) {
        EXPECT_TRUE(showing(row)) << row;
    }
    drive({"press", "History"});
    waitShowing("Your next dictation will appear here");
    EXPECT_TRUE(showing("This session only"));

    // The field draws nothing while another page is on show (it traces every 120 frames, 6 s at rest).
    std::this_thread::sleep_until(awayAt + 7s);
    program.settle(100ms);
    EXPECT_TRUE(program.linesStartingWith("KIVO field ", away).empty()) << program.transcript(away);

    // A dictation, with the Studio on screen.
    drive({"press", "Studio"});
    const size_t from = program.mark();
    test::xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(program.waitFor("KIVO live started", from, 10s)) << program.transcript(from);
    EXPECT_EQ(test::soundServer().play(test::librivox("0870").file), 0);
    std::this_thread::sleep_for(300ms);
    test::xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(program.waitFor("KIVO state ready", from, 90s)) << program.transcript(from);
    EXPECT_FALSE(program.linesStartingWith("KIVO field ", from).empty())
        << "the field draws on the software renderer while the voice plays";

    // The first flagged word, corrected by typing: the learned store gains the pair.
    waitShowing("Type a correction");
    EXPECT_TRUE(showing("REVIEW SUGGESTED. Check ", true)) << "the sidebar card asks for the review";
    drive({"settext", "Type a correction", "Marianne"});
    drive({"press", "Use this correction"});
    nlohmann::json data;
    for (int i = 0; i < 50; ++i) {
        data = learned(program);
        if (data.contains("corrections") && !data["corrections"].empty()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(data.contains("corrections") && !data["corrections"].empty()) << data.dump();
    const auto& pair = data["corrections"].back();
    EXPECT_EQ(pair.value("intended", ""), "Marianne") << data.dump();
    EXPECT_FALSE(pair.value("heard", "").empty()) << data.dump();

    // The history console finds the dictation by its mode's name, and tells when nothing matches.
    drive({"press", "History"});
    drive({"settext", "Search history", "EXACT"});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(showing("No matching recordings"));
    EXPECT_TRUE(showing("Rendered"));
    drive({"settext", "Search history", "words nobody said"});
    waitShowing("No matching recordings");
    drive({"press", "Clear search"});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(showing("No matching recordings"));
    EXPECT_EQ(drive({"text", "Search history"}), "\n");
}

}  // namespace
}  // namespace duzuruz
