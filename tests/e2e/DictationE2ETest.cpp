// Whole dictations with the real program: the key pressed with XTest, speech played into the microphone of
// a private sound server, the result typed into a real GTK entry or left on the clipboard.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"
#include "DictationSession.hpp"
#include "ScriptedHttpServer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DictationProgram;
using test::ScriptedHttpServer;

using test::kSentinel;
const std::string kNoWords = "KIVO error I didn\u2019t catch any words. Try speaking a little louder.";
// The stand-in model's answer shares no word with the dictation, so no review item can remain in it; it
// keeps the dictation's negation, so the meaning check lets it through.
using test::kModelSentence;

struct Delivery {
    bool autoPaste = true;
    bool autoCopy = false;
    const char* modeTitle = "Exact";
};

// "one detail", or a decimal count of at least two followed by " details".
bool isCountText(const std::string& text) {
    if (text == "one detail") {
        return true;
    }
    const auto space = text.find(' ');
    if (space == std::string::npos || text.substr(space) != " details" || space == 0 || text[0] == '0') {
        return false;
    }
    const std::string digits = text.substr(0, space);
    return digits.find_first_not_of("0123456789") == std::string::npos && std::stoul(digits) >= 2;
}

bool hasAffixes(const std::string& text, const std::string& prefix, const std::string& suffix,
                std::string& middle) {
    if (text.size() < prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

class Dictation : public test::DictationSession {
  protected:
    // Checks what the program reports against the delivery table for these settings and returns the draft
    // as it was delivered (typed into the field or put on the clipboard); empty when it only waits.
    std::string expectDeliveryPerTable(size_t from, const Delivery& settings) {
        const auto statuses = program->linesStartingWith("KIVO hud result ", from);
        EXPECT_EQ(statuses.size(), 1u) << program->transcript(from);
        if (statuses.empty()) {
            return "";
        }
        const std::string status = statuses.back().substr(16);
        SCOPED_TRACE("status \"" + status + "\"");
        const std::string inField = field->text();
        const std::string onClipboard = clipboardText();
        const auto delivered = program->linesStartingWith("KIVO delivered ", from);
        const bool copied = saw("KIVO copied", from);
        const std::string state = program->lastState(from);
        std::string count;

        if (status == "Inserted") {
            EXPECT_TRUE(settings.autoPaste);
            EXPECT_EQ(delivered.size(), 1u);
            EXPECT_TRUE(delivered == std::vector<std::string>{"KIVO delivered inserted"} ||
                        delivered == std::vector<std::string>{"KIVO delivered pasted"})
                << program->transcript(from);
            EXPECT_FALSE(copied);
            EXPECT_TRUE(saw("KIVO sound Tink", from));
            EXPECT_EQ(state, "idle");
            EXPECT_NE(inField, "");
            EXPECT_EQ(onClipboard, kSentinel) << "insertion keeps the user's clipboard";
            return inField;
        }

        // Every other row leaves the result waiting, and never types it.
        EXPECT_EQ(state, "ready") << program->transcript(from);
        EXPECT_EQ(inField, "");
        if (hasAffixes(status, "Copied \u00b7 review ", " in Kivo", count) && isCountText(count)) {
            EXPECT_TRUE(settings.autoCopy);
            EXPECT_TRUE(delivered.empty()) << "review items block automatic insertion";
            EXPECT_TRUE(copied);
            EXPECT_NE(onClipboard, kSentinel);
            return onClipboard;
        }
        if (hasAffixes(status, "Review ", " in Kivo", count) && isCountText(count)) {
            EXPECT_FALSE(settings.autoCopy);
            EXPECT_TRUE(delivered.empty()) << "review items block automatic insertion";
            EXPECT_FALSE(copied);
            EXPECT_EQ(onClipboard, kSentinel);
            return "";
        }
        if (status == "Copied \u00b7 Ctrl+V to paste") {
            // With automatic insertion on, this is the status of an insertion that failed, and the entry
            // was there to take the text.
            EXPECT_FALSE(settings.autoPaste) << program->transcript(from);
            EXPECT_TRUE(settings.autoCopy);
            EXPECT_TRUE(copied);
            EXPECT_NE(onClipboard, kSentinel);
            return onClipboard;
        }
        if (status == std::string(settings.modeTitle) + " ready \u00b7 Open Kivo to edit") {
            EXPECT_FALSE(settings.autoPaste);
            EXPECT_FALSE(settings.autoCopy);
            EXPECT_FALSE(copied);
            EXPECT_EQ(onClipboard, kSentinel);
            return "";
        }
        ADD_FAILURE() << "not a status of the delivery table";
        return "";
    }

    // The history id the program reported for the dictation from `from`.
    std::string historyId(size_t from) {
        const auto ids = program->linesStartingWith("KIVO history ", from);
        EXPECT_EQ(ids.size(), 1u) << program->transcript(from);
        return ids.empty() ? "" : ids.back().substr(13);
    }
};

// Holding the key while speaking, in exact mode: the recognised words arrive unchanged by any rewriting, as
// the delivery table says for the review items the program found.
TEST_F(Dictation, HoldInExactModeDeliversTheWordsPerTheDeliveryTable) {
    struct Case {
        const char* name;
        const char* clip;
        Delivery delivery;
        bool saveHistory;
    };
    const Case cases[] = {
        {"automatic insertion, copy for review, history kept", "0880", {true, true, "Exact"}, true},
        {"no automatic insertion, copy, no history", "0930", {false, true, "Exact"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = test::librivox(c.clip);
        start({{"outputMode", "verbatim"},
               {"autoPaste", c.delivery.autoPaste},
               {"autoCopy", c.delivery.autoCopy},
               {"saveHistory", c.saveHistory}});
        const size_t from = hold(reading.file);
        awaitEnd(from);
        for (const char* line : {"KIVO state recording", "KIVO sound Pop", "KIVO hud recording",
                                 "KIVO state processing", "KIVO hud processing"}) {
            EXPECT_TRUE(saw(line, from)) << line;
        }
        EXPECT_TRUE(program->linesStartingWith("KIVO error ", from).empty()) << program->transcript(from);

        const std::string draft = expectDeliveryPerTable(from, c.delivery);
        ASSERT_NE(draft, "") << "both rows deliver the text somewhere";
        EXPECT_GE(test::wordRecall(reading.transcript, draft), 0.5)
            << "heard \"" << draft << "\" for \"" << reading.transcript << "\"";

        const std::string id = historyId(from);
        const auto history = program->history();
        if (c.saveHistory) {
            ASSERT_EQ(history.size(), 1u);
            EXPECT_EQ(history[0].value("id", ""), id);
            EXPECT_EQ(history[0].value("renderedText", ""), draft);
            EXPECT_EQ(history[0].value("transcript", ""), draft) << "exact mode rewrites nothing";
            EXPECT_EQ(history[0].value("outputMode", ""), "verbatim");
            EXPECT_GT(history[0].value("duration", 0.0), 2.0);
        } else {
            EXPECT_TRUE(history.empty()) << history.dump();
        }
        EXPECT_TRUE(program->recordings().empty()) << "the recording file is deleted";
    }
}

// Clean mode renders through the model server when it answers, and falls back to the clean text offline.
// The model's sentence leaves no review item, so it takes the rows of the delivery table that the
// recogniser's own words never reach.
TEST_F(Dictation, CleanModeUsesTheModelServerOrItsOfflineFallback) {
    ScriptedHttpServer server(test::standInModel(kModelSentence));
    const auto reading = test::librivox("0880");
    struct Case {
        const char* name;
        bool serverAnswers;
        Delivery delivery;
        const char* status;  // empty: whatever the table says for the review items found
    };
    const Case cases[] = {
        {"the model answers: inserted", true, {true, false, "Clean"}, "Inserted"},
        {"the model answers, no automatic insertion: copied",
         true,
         {false, true, "Clean"},
         "Copied \u00b7 Ctrl+V to paste"},
        {"no server: the offline fallback", false, {true, false, "Clean"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string endpoint =
            c.serverAnswers ? server.url("/v1")
                            : "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
        start({{"outputMode", "synopsis"},
               {"autoPaste", c.delivery.autoPaste},
               {"autoCopy", c.delivery.autoCopy},
               {"saveHistory", true},
               {"rewriteEndpoint", endpoint},
               {"rewriteModel", "tiny"}});
        const size_t chatsBefore = server.requests().size();
        const size_t from = hold(reading.file);
        awaitEnd(from);
        EXPECT_TRUE(program->linesStartingWith("KIVO error ", from).empty())
            << "an unavailable model shows no error\n"
            << program->transcript(from);
        const auto history = program->history();
        ASSERT_EQ(history.size(), 1u) << program->transcript(from);
        EXPECT_EQ(history[0].value("outputMode", ""), "synopsis");
        const std::string exact = history[0].value("transcript", "");
        EXPECT_GE(test::wordRecall(reading.transcript, exact), 0.5) << exact;
        const std::string rendered = history[0].value("renderedText", "");

        const std::string draft = expectDeliveryPerTable(from, c.delivery);
        if (*c.status) {
            EXPECT_EQ(program->linesStartingWith("KIVO hud result ", from),
                      std::vector<std::string>{"KIVO hud result " + std::string(c.status)});
        }
        if (c.serverAnswers) {
            EXPECT_EQ(draft, kModelSentence);
            EXPECT_EQ(rendered, kModelSentence);
            const auto requests = server.requests();
            ASSERT_GT(requests.size(), chatsBefore);
            const auto chat = nlohmann::json::parse(requests.back().body);
            EXPECT_EQ(chat.value("model", ""), "tiny");
            const std::string sent = chat["messages"].back().value("content", "");
            EXPECT_GE(test::wordRecall(reading.transcript, sent), 0.5) << "the dictation went to the model";
        } else {
            EXPECT_NE(rendered, kModelSentence);
            EXPECT_GE(test::wordRecall(reading.transcript, rendered), 0.5) << rendered;
            if (!draft.empty()) {
                EXPECT_EQ(draft, rendered);
            }
        }
    }
}

// With a transcription server, the accurate pass is the server's: its words (and its confidences, which
// here leave nothing to review) are delivered; with the server gone, PocketSphinx's pass over the same
// recording is, and the dictation goes on as if there had been no server.
TEST_F(Dictation, TheTranscriptionServersWordsOrPocketSphinxsWhenItIsGone) {
    const std::string spoken = "Quite kind, never cruel, always fair.";
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) {
        if (request.path != "/v1/audio/transcriptions") {
            return ScriptedHttpServer::Response{404, R"({"error":"not here"})"};
        }
        const nlohmann::json reply = {{"text", " " + spoken},
                                      {"segments",
                                       {{{"text", " " + spoken},
                                         {"avg_logprob", -0.1},
                                         {"no_speech_prob", 0.01},
                                         {"words", nlohmann::json::array()}}}}};
        return ScriptedHttpServer::Response{200, reply.dump()};
    });
    const auto reading = test::librivox("0880");
    start({{"outputMode", "verbatim"},
           {"autoPaste", true},
           {"saveHistory", true},
           {"speechEndpoint", server.url("/v1")},
           {"speechModel", "stand-in"}});

    size_t from = hold(reading.file);
    awaitEnd(from);
    EXPECT_EQ(field->text(), spoken) << program->transcript(from);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    EXPECT_NE(request.body.find("name=\"model\"\r\n\r\nstand-in\r\n"), std::string::npos);
    EXPECT_NE(request.body.find("RIFF"), std::string::npos) << "the recording went as WAV";
    EXPECT_TRUE(program->recordings().empty()) << "the recording file is deleted";

    server.kill();
    field->set("");
    from = hold(reading.file);
    awaitEnd(from);
    const auto history = program->history();
    ASSERT_EQ(history.size(), 2u) << program->transcript(from);
    const std::string heard = history[0].value("transcript", "");
    EXPECT_GE(test::wordRecall(reading.transcript, heard), 0.5) << heard;
    EXPECT_TRUE(program->linesStartingWith("KIVO error ", from).empty()) << program->transcript(from);
    EXPECT_TRUE(program->recordings().empty());
}

// Gestures of the key without a normal hold, a recording of nothing, and the end of the program while
// recording, in one run of the program.
TEST_F(Dictation, TapDoubleTapSilenceAndTermination) {
    const Delivery delivery{true, true, "Exact"};
    start({{"outputMode", "verbatim"}, {"autoCopy", true}, {"saveHistory", true}});

    {
        SCOPED_TRACE("a tap starts and cancels");
        const size_t from = program->mark();
        test::xdotool({"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R"});
        const auto recording = program->waitFor("KIVO state recording", from, 10s);
        ASSERT_TRUE(recording) << program->transcript(from);
        EXPECT_TRUE(program->waitFor("KIVO state idle", *recording, 10s)) << program->transcript(from);
        // Long enough for a recorder that started after the cancel to leave its file behind, and for the
        // double-tap window to close.
        program->settle(1500ms);
        EXPECT_FALSE(saw("KIVO state processing", from)) << program->transcript(from);
        EXPECT_FALSE(saw("KIVO history ", from));
        EXPECT_TRUE(saw("KIVO hud hide", from));
        EXPECT_EQ(program->lastState(from), "idle");
        EXPECT_TRUE(program->recordings().empty()) << "the partial recording is deleted";
        EXPECT_EQ(field->text(), "");
    }

    std::string afterDoubleTap;
    {
        SCOPED_TRACE("a double tap records hands-free until the next press");
        const auto reading = test::librivox("0880");
        const size_t from = program->mark();
        test::xdotool({"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R", "sleep", "0.1", "keydown",
                       "Alt_R", "sleep", "0.05", "keyup", "Alt_R"});
        const auto first = program->waitFor("KIVO state recording", from, 10s);
        ASSERT_TRUE(first) << program->transcript(from);
        const auto second = program->waitFor("KIVO state recording", *first + 1, 10s);
        ASSERT_TRUE(second) << program->transcript(from);
        ASSERT_TRUE(program->waitFor("KIVO live started", *second, 10s)) << program->transcript(from);
        EXPECT_EQ(test::soundServer().play(reading.file), 0);
        program->settle(300ms);
        EXPECT_FALSE(saw("KIVO state processing", from)) << "the release kept it recording";
        EXPECT_EQ(program->lastState(from), "recording");

        test::xdotool({"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R"});
        awaitEnd(from);
        const std::string draft = expectDeliveryPerTable(from, delivery);
        ASSERT_NE(draft, "");
        EXPECT_GE(test::wordRecall(reading.transcript, draft), 0.5) << draft;
        EXPECT_EQ(program->history().size(), 1u);
        EXPECT_TRUE(program->recordings().empty());
        afterDoubleTap = field->text();
    }

    test::TempDir silence;
    test::writeSilentWav(silence / "silence.wav", 1500);
    struct Quiet {
        const char* name;
        std::string play;  // empty: nothing plays, so the microphone delivers nothing at all
    };
    for (const Quiet& quiet :
         {Quiet{"nothing played", ""}, Quiet{"silence played", (silence / "silence.wav").string()}}) {
        SCOPED_TRACE(quiet.name);
        const size_t from = press();
        if (quiet.play.empty()) {
            std::this_thread::sleep_for(1500ms);
        } else {
            EXPECT_EQ(test::soundServer().play(quiet.play), 0);
        }
        release();
        awaitEnd(from, false);
        EXPECT_EQ(program->linesStartingWith("KIVO error ", from), std::vector<std::string>{kNoWords})
            << program->transcript(from);
        EXPECT_TRUE(saw("KIVO hud message No speech detected", from));
        EXPECT_FALSE(saw("KIVO hud result ", from));
        EXPECT_FALSE(saw("KIVO history ", from)) << "no history entry";
        EXPECT_FALSE(saw("KIVO copied", from));
        EXPECT_EQ(program->lastState(from), "idle");
        EXPECT_EQ(program->history().size(), 1u);
        EXPECT_TRUE(program->recordings().empty());
        EXPECT_EQ(field->text(), afterDoubleTap);
        std::this_thread::sleep_for(600ms);  // no double tap with the next press
    }

    {
        SCOPED_TRACE("SIGTERM while recording");
        const size_t from = press();
        program->settle(500ms);
        EXPECT_EQ(program->recordings().size(), 1u) << "recording into a file";
        EXPECT_EQ(program->terminate(10s), std::optional<int>(0)) << program->transcript(from);
        test::xdotool({"keyup", "Alt_R"});
        EXPECT_TRUE(program->recordings().empty()) << "the recording file is deleted";
    }
}

}  // namespace
}  // namespace duzuruz
