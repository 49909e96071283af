// Faults in the middle of a whole dictation, on the real parts: the sound server, the model server, the
// target application and the disk each fail while the real program records or delivers. Every time the
// program goes on, tells the user what they need to know, loses no result and leaves no recording behind.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"
#include "DictationSession.hpp"
#include "ScriptedHttpServer.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::DictationProgram;
using test::kModelSentence;
using test::ScriptedHttpServer;

using test::kSentinel;
const std::string kCopiedStatus = "KIVO hud result Copied \u00b7 Ctrl+V to paste";
const std::string kNotReached =
    "KIVO error The result was copied because Kivo could not reach the original text field.";

std::chrono::milliseconds since(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then);
}

// Clean mode with the stand-in model answering a sentence that leaves no review item, so every result goes
// to automatic insertion.
nlohmann::json insertingSettings(const ScriptedHttpServer& server) {
    return {{"outputMode", "synopsis"},
            {"autoPaste", true},
            {"autoCopy", false},
            {"saveHistory", true},
            {"rewriteEndpoint", server.url("/v1")},
            {"rewriteModel", "tiny"}};
}

// Exact mode, nothing inserted, every result copied: the clipboard shows what the recogniser kept.
const nlohmann::json kCopyingSettings = {
    {"outputMode", "verbatim"}, {"autoPaste", false}, {"autoCopy", true}, {"saveHistory", true}};

class Faults : public test::DictationSession {
  protected:
    // The program is still there and its main loop answers.
    void expectAlive(size_t from) {
        EXPECT_EQ(::kill(program->pid(), 0), 0) << "the program ended\n" << program->transcript(from);
        EXPECT_TRUE(program->mainLoopLatency(2s)) << "the main loop does not answer";
    }

    // No recording file, and nothing else, left in the program's temporary directory.
    void expectNothingLeft() {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(program->temporaryDirectory())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
    }
};

// The sound server dies in the middle of a recording: the user is told at once, the words heard until then
// are transcribed and delivered, and the next press reports plainly that recording cannot start.
TEST_F(Faults, TheSoundServerDyingWhileRecordingKeepsWhatWasHeard) {
    test::SoundServer dying;  // the shared one stays for the other tests
    test::addSpeakers(dying);
    start(kCopyingSettings);
    const auto heard = test::librivox("0880");
    const size_t from = press();
    EXPECT_EQ(dying.play(heard.file), 0);
    // The server dies a second into the next sentence.
    int played = 0;
    std::thread player([&] { played = dying.play(test::librivox("0890").file); });
    std::this_thread::sleep_for(1s);
    dying.kill();
    player.join();
    EXPECT_NE(played, 0) << "the player outlived the server";

    const auto told = program->waitFor("KIVO error ", from, 5s);
    ASSERT_TRUE(told) << program->transcript(from);
    const std::string message = program->lines()[*told].text;
    EXPECT_EQ(
        message.rfind("KIVO error The microphone stopped during the recording: Record microphone failed "
                      "(PulseAudio ",
                      0),
        0u)
        << message;
    EXPECT_EQ(program->lastState(from), "recording") << "the key is still held";
    EXPECT_TRUE(program->waitFor("KIVO sound Basso", from, 2s)) << program->transcript(from);

    release();
    awaitEnd(from);
    EXPECT_EQ(program->linesStartingWith("KIVO error ", from), std::vector<std::string>{message})
        << "the message stays until the next dictation\n"
        << program->transcript(from);
    EXPECT_EQ(program->lastState(from), "ready");
    const std::string draft = clipboardText();
    ASSERT_NE(draft, kSentinel) << "the result was copied";
    EXPECT_GE(test::wordRecall(heard.transcript, draft), 0.5) << "what was heard before: " << draft;
    const auto history = program->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("renderedText", ""), draft);
    EXPECT_TRUE(program->recordings().empty());

    {
        SCOPED_TRACE("the next press, with no sound server");
        const size_t next = program->mark();
        test::xdotool({"keydown", "Alt_R"});
        EXPECT_TRUE(program->waitFor("KIVO hud message Couldn\u2019t start recording", next, 10s))
            << program->transcript(next);
        test::xdotool({"keyup", "Alt_R"});
        program->settle(500ms);
        EXPECT_EQ(program->linesStartingWith("KIVO error ", next),
                  std::vector<std::string>{"KIVO error Could not start live transcription: Connect to sound "
                                           "server failed (PulseAudio 6: Connection refused)"})
            << program->transcript(next);
        EXPECT_EQ(program->lastState(next), "idle");
        EXPECT_FALSE(saw("KIVO history ", next));
    }
    expectAlive(from);
    expectNothingLeft();
    EXPECT_EQ(program->terminate(10s), std::optional<int>(0)) << program->transcript(from);
}

// The model server dies while it is rewriting: the offline rendering stands in at once instead of after the
// request's long timeout, and is delivered. Model failures are never shown as errors.
TEST_F(Faults, AModelServerKilledDuringTheRewriteFallsBackOffline) {
    ScriptedHttpServer server(
        [answer = test::standInModel(kModelSentence)](const ScriptedHttpServer::Request& request) {
            auto response = answer(request);
            if (request.path == "/v1/chat/completions") {
                response.delay = 10min;  // it dies first
            }
            return response;
        });
    auto settings = insertingSettings(server);
    settings["autoCopy"] = true;
    start(settings);
    const auto reading = test::librivox("0880");
    const size_t from = hold(reading.file);

    const auto asked = Clock::now();
    const auto chats = [&] {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const ScriptedHttpServer::Request& r) {
            return r.path == "/v1/chat/completions";
        });
    };
    while (chats() == 0 && since(asked) < 60s) {
        program->settle(50ms);
    }
    ASSERT_GT(chats(), 0) << "the rewrite never reached the model server\n" << program->transcript(from);
    const auto killed = Clock::now();
    server.kill();
    const auto result = program->waitFor("KIVO hud result ", from, 20s);
    ASSERT_TRUE(result) << "no result after the model server died\n" << program->transcript(from);
    EXPECT_LT(since(killed), 10s) << "the program waited for the dead server";
    awaitEnd(from);

    EXPECT_TRUE(program->linesStartingWith("KIVO error ", from).empty()) << program->transcript(from);
    // Inserted, or copied when the recogniser's own words leave review items.
    const std::string delivered = saw("KIVO hud result Inserted", from) ? field->text() : clipboardText();
    EXPECT_NE(delivered, kModelSentence);
    EXPECT_GE(test::wordRecall(reading.transcript, delivered), 0.5) << "the offline rendering: " << delivered;
    const auto history = program->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("renderedText", ""), delivered);
    EXPECT_EQ(history[0].value("outputMode", ""), "synopsis");
    expectAlive(from);
    expectNothingLeft();
}

// The application that had the focus is gone when the result is ready: the result is copied, and the user
// is told where it is.
TEST_F(Faults, ATargetApplicationGoneBeforeDeliveryGetsTheResultCopied) {
    ScriptedHttpServer server(test::standInModel(kModelSentence));
    start(insertingSettings(server));
    const size_t from = press();
    program->settle(500ms);  // the target is captured
    ::kill(field->pid(), SIGKILL);
    field->process().wait(5s);
    EXPECT_EQ(test::soundServer().play(test::librivox("0880").file), 0);
    release();
    awaitEnd(from);

    EXPECT_EQ(program->linesStartingWith("KIVO delivered ", from),
              std::vector<std::string>{"KIVO delivered copied"})
        << program->transcript(from);
    EXPECT_EQ(program->linesStartingWith("KIVO hud result ", from), std::vector<std::string>{kCopiedStatus});
    const auto errors = program->linesStartingWith("KIVO error ", from);
    ASSERT_FALSE(errors.empty()) << program->transcript(from);
    EXPECT_EQ(errors.back(), kNotReached);
    EXPECT_TRUE(saw("KIVO sound Basso", from));
    EXPECT_EQ(program->lastState(from), "ready");
    EXPECT_EQ(clipboardText(), kModelSentence);
    const auto history = program->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("renderedText", ""), kModelSentence);
    expectAlive(from);
    expectNothingLeft();
}

// An application that stops answering (SIGSTOP), before the key or while recording: the accessibility
// calls into it time out, delivery falls back to the clipboard within a bounded time, the program's main
// loop answers all along, and no keystroke waits in the application's queue to paste once it runs again.
TEST_F(Faults, AnApplicationThatStopsAnsweringGetsTheResultCopiedWithoutFreezing) {
    ScriptedHttpServer server(test::standInModel(kModelSentence));
    const auto reading = test::librivox("0880");
    struct Case {
        const char* name;
        bool beforeTheKey;
    };
    for (const Case& c : {Case{"stopped while recording", false}, Case{"stopped before the key", true}}) {
        SCOPED_TRACE(c.name);
        start(insertingSettings(server));
        const int target = field->pid();
        struct Continue {
            int pid;
            ~Continue() { ::kill(pid, SIGCONT); }
        } continueAtTheEnd{target};
        if (c.beforeTheKey) {
            ::kill(target, SIGSTOP);
        }
        const size_t from = press();
        if (!c.beforeTheKey) {
            program->settle(500ms);  // the target and its field are captured
            ::kill(target, SIGSTOP);
        }
        EXPECT_EQ(test::soundServer().play(reading.file), 0);
        release();

        // The main loop is asked again and again until the delivery has decided.
        const auto released = Clock::now();
        std::chrono::milliseconds slowest{0};
        while (!saw("KIVO delivered ", from) && since(released) < 60s) {
            const auto latency = program->mainLoopLatency(5s);
            ASSERT_TRUE(latency) << "the main loop froze\n" << program->transcript(from);
            slowest = std::max(slowest, *latency);
            program->settle(100ms);
        }
        EXPECT_LT(slowest, 1s) << "the main loop was held up";
        const auto result = program->waitFor("KIVO history ", from, 0ms);
        const auto delivered = program->waitFor("KIVO delivered ", from, 0ms);
        ASSERT_TRUE(result && delivered) << program->transcript(from);
        const auto fallback = program->lines()[*delivered].at - program->lines()[*result].at;
        EXPECT_LT(fallback, 5s) << "delivery took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(fallback).count()
                                << " ms to fall back";
        program->settle(300ms);
        EXPECT_EQ(program->lines()[*delivered].text, "KIVO delivered copied") << program->transcript(from);
        EXPECT_EQ(program->linesStartingWith("KIVO hud result ", from),
                  std::vector<std::string>{kCopiedStatus});
        const auto errors = program->linesStartingWith("KIVO error ", from);
        ASSERT_FALSE(errors.empty()) << program->transcript(from);
        EXPECT_EQ(errors.back(), kNotReached);
        EXPECT_EQ(program->lastState(from), "ready");
        EXPECT_EQ(clipboardText(), kModelSentence);

        ::kill(target, SIGCONT);
        program->settle(1500ms);  // whatever reached the application meanwhile is handled now
        EXPECT_EQ(field->text(), "") << "a result reported as copied was typed after all";
        expectAlive(from);
        expectNothingLeft();
    }
}

// The disk fills up while recording: the user is told at once, and the words the file holds are kept. The
// live captions heard everything, so when they kept up they stand in for the file.
TEST_F(Faults, AFullDiskWhileRecordingIsToldAndKeepsTheWords) {
    const auto first = test::librivox("0880");   // 3 s
    const auto second = test::librivox("0890");  // 5 s
    DictationProgram::Launch launch;
    // Float audio at 48 kHz in stereo is 375 KiB a second: the first sentence fits, the second does not.
    launch.temporaryDirectoryKiB = 1600;
    start(kCopyingSettings, launch);
    const size_t from = press();
    EXPECT_EQ(test::soundServer().play(first.file), 0);
    EXPECT_EQ(test::soundServer().play(second.file), 0);
    release();
    awaitEnd(from);

    const auto errors = program->linesStartingWith("KIVO error ", from);
    ASSERT_TRUE(errors.size() == 1 || errors.size() == 2) << program->transcript(from);
    const std::string told = "KIVO error The recording could not be saved in full: Write recording failed (";
    EXPECT_EQ(errors[0].rfind(told, 0), 0u) << errors[0];
    const auto toldAt = program->waitFor(told, from, 0ms);
    const auto processingAt = program->waitFor("KIVO state processing", from, 0ms);
    ASSERT_TRUE(toldAt && processingAt);
    EXPECT_LT(*toldAt, *processingAt) << "told while recording";
    EXPECT_TRUE(saw("KIVO sound Basso", from));
    const std::string draft = clipboardText();
    ASSERT_NE(draft, kSentinel) << "the result was copied";
    EXPECT_GE(test::wordRecall(first.transcript, draft), 0.5) << "the words in the file: " << draft;
    // The live captions give up when they fall behind (on a busy machine); when they kept up, they heard
    // the second sentence too.
    if (errors.size() == 2) {
        EXPECT_EQ(errors[1], errors[0] + " The result comes from the live captions, which heard all of it.");
        EXPECT_GE(test::wordRecall(second.transcript, draft), 0.5) << "the live captions: " << draft;
    }
    const auto history = program->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("renderedText", ""), draft);
    expectAlive(from);
    expectNothingLeft();
}

}  // namespace
}  // namespace duzuruz
