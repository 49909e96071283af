// The selection transforms of the real program: text selected in a real GTK entry, Alt+1 pressed with XTest
// as from a keyboard, the stand-in model server answering. The selection is replaced by the answer and the
// user's clipboard is left as it was.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"
#include "ScriptedHttpServer.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using test::DictationProgram;
using test::ScriptedHttpServer;

const std::string kSentinel = "the user's own clipboard";
const std::string kAnswer = "This sentence has no error.";

class SelectionTransform : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Desktop::get();
        test::soundServer();
        peer = std::make_unique<test::ClipboardPeer>();
    }

    // The program with its model at `endpoint`, then a GTK entry holding `text` with the focus.
    void start(const std::string& endpoint, bool accessibleField = true) {
        field.reset();
        program.reset();
        program = std::make_unique<DictationProgram>(
            nlohmann::json{{"rewriteEndpoint", endpoint}, {"rewriteModel", "tiny"}});
        field = std::make_unique<test::TextField>(test::TextField::Toolkit::gtk, accessibleField);
    }

    // Selects [start, end) of `text` in the entry, puts the sentinel on the clipboard and presses Alt+1;
    // returns the mark of the run's lines once it has ended.
    size_t polish(const std::string& text, int start, int end) {
        field->set(text);
        field->select(start, end);
        peer->setText(kSentinel);
        const size_t from = program->mark();
        test::xdotool({"key", "alt+1"});
        EXPECT_TRUE(program->waitFor("KIVO transform polish ", from + 0, 30s)) << program->transcript(from);
        const auto started = program->linesStartingWith("KIVO transform polish started", from);
        EXPECT_EQ(started.size(), 1u) << program->transcript(from);
        // The outcome line follows the start line.
        for (int i = 0; i < 300 && program->linesStartingWith("KIVO transform polish ", from).size() < 2;
             ++i) {
            program->settle(100ms);
        }
        program->settle(900ms);  // past the clipboard's restore delay
        return from;
    }

    std::string outcome(size_t from) const {
        const auto lines = program->linesStartingWith("KIVO transform polish ", from);
        return lines.size() < 2 ? "" : lines.back().substr(std::string("KIVO transform polish ").size());
    }

    std::string clipboardText() {
        const auto formats = peer->read();
        const auto text = formats.find("text/plain");
        return text == formats.end() ? "" : text->second;
    }

    std::unique_ptr<test::ClipboardPeer> peer;
    std::unique_ptr<DictationProgram> program;
    std::unique_ptr<test::TextField> field;
};

TEST_F(SelectionTransform, AltOneReplacesTheSelectionAndKeepsTheClipboard) {
    ScriptedHttpServer server(test::standInModel(kAnswer));
    start(server.url("/v1"));

    // Part of the entry selected: only that part is replaced.
    const size_t from = polish("Before. this sentance have a eror. After.", 8, 34);
    EXPECT_EQ(outcome(from), "inserted") << "the entry is on the accessibility bus\n"
                                         << program->transcript(from);
    EXPECT_EQ(field->text(), "Before. " + kAnswer + " After.");
    EXPECT_EQ(clipboardText(), kSentinel);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto chat = nlohmann::json::parse(requests.back().body, nullptr, false);
    ASSERT_TRUE(chat.is_object());
    EXPECT_EQ(chat["messages"].back().value("content", ""), "this sentance have a eror.");

    // Nothing selected: the error names the shortcut, the entry and the clipboard stay as they were.
    const size_t none = polish("Nothing selected here.", 3, 3);
    EXPECT_EQ(outcome(none), "failed") << program->transcript(none);
    EXPECT_EQ(program->linesStartingWith("KIVO error Select some text first, then press Alt+1.", none).size(),
              1u)
        << program->transcript(none);
    EXPECT_EQ(field->text(), "Nothing selected here.");
    EXPECT_EQ(clipboardText(), kSentinel);
}

TEST_F(SelectionTransform, WithoutTheAccessibilityBusTheAnswerIsPastedAndTheClipboardComesBack) {
    ScriptedHttpServer server(test::standInModel(kAnswer));
    start(server.url("/v1"), false);
    const size_t from = polish("this sentance have a eror.", 0, 26);
    EXPECT_EQ(outcome(from), "pasted") << program->transcript(from);
    EXPECT_EQ(field->text(), kAnswer);
    EXPECT_EQ(clipboardText(), kSentinel);
}

TEST_F(SelectionTransform, WithNoModelServerTheUserIsToldAndNothingChanges) {
    start("http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1");
    const size_t from = polish("this sentance have a eror.", 0, 26);
    EXPECT_EQ(outcome(from), "failed") << program->transcript(from);
    EXPECT_EQ(program->linesStartingWith("KIVO error ", from),
              std::vector<std::string>{"KIVO error The on-device model is unavailable."})
        << program->transcript(from);
    EXPECT_TRUE(program->linesStartingWith("KIVO sound Basso", from).size() == 1u)
        << program->transcript(from);
    EXPECT_EQ(field->text(), "this sentance have a eror.");
    EXPECT_EQ(clipboardText(), kSentinel);
}

}  // namespace
}  // namespace duzuruz
