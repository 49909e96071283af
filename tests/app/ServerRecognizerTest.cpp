/*
 * Tests ServerRecognizer, which sends recordings to a transcription server over HTTP and otherwise
 * uses a FakeRecognizer fallback scripted as PocketSphinx. Each test builds a recogniser in front
 * of a ScriptedHttpServer, an unused port or an empty endpoint. It then checks which side's text
 * comes back, what requests the server received and what the log captured. The cases cover server
 * success, four kinds of server failure, moving and probing the server from settings, the remote
 * opt-in, abandoning requests, and running without a server.
 */
#include "app/ServerRecognizer.hpp"

#include "core/Log.hpp"

#include "DictationStandIns.hpp"
#include "ScriptedHttpServer.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace duzuruz {
namespace {

using test::ScriptedHttpServer;
using ::testing::HasSubstr;

// The log sink appends every line to logLines under logMutex, and log() joins them so a test can
// compare the whole log. TearDown clears the sink because the lambda captures this fixture, which
// is destroyed after the test.
class ServerRecognizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::setSink([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logLines.emplace_back(line);
        });
        // A real file is needed because the fallback's startAccuratePass returns nullptr when the
        // file does not exist.
        test::writeSilentWav(file, 800);
    }
    void TearDown() override { log::setSink({}); }

    // A recogniser with this server in front of a stand-in PocketSphinx that gives "pass words" from its
    // pass over the recording and "file words" from a whole file.
    ServerRecognizer recognizerWith(const std::string& endpoint) {
        // The recogniser takes ownership of the fallback, so fake stays valid only while the
        // returned recogniser lives; each call repoints fake at the newest one.
        auto fallback = std::make_unique<test::FakeRecognizer>();
        fake = fallback.get();
        fake->setScript(test::FakeRecognizer::Script{}.withPass("pass words").withFile("file words"));
        TranscriptionServerConfig config;
        config.endpoint = endpoint;
        // A fixed 1.5 s timeout that does not grow with audio length, so the "too slow" case's
        // reply delayed by 4000 ms always runs out.
        config.baseTimeout = std::chrono::milliseconds(1500);
        config.timeoutPerAudioSecond = 0;
        return ServerRecognizer(std::move(fallback), config, "en-US");
    }
    std::string log() {
        std::lock_guard lock(logMutex);
        std::string all;
        for (const auto& line : logLines) {
            all += line + "\n";
        }
        return all;
    }

    test::TempDir dir;
    std::filesystem::path file = dir / "recording.wav";
    test::FakeRecognizer* fake = nullptr;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// The fallback's pass is started alongside the request, then stopped without finish() once the
// server answers. That is one entry in passesStoppedOn and no "finishPass". The file transcription
// also goes only to the server.
TEST_F(ServerRecognizerTest, TheServersTranscriptWinsAndThePassThatRanMeanwhileIsStopped) {
    ScriptedHttpServer server([](const auto&) {
        return ScriptedHttpServer::Response{
            200, R"({"text":"Server words.","segments":[{"text":" Server words.","avg_logprob":-0.1}]})"};
    });
    auto recognizer = recognizerWith(server.url("/v1"));
    auto pass = recognizer.startAccuratePass(file, {"Kivo"});
    ASSERT_TRUE(pass);
    EXPECT_EQ(fake->count("startPass"), 1) << "the fallback decodes while the recording is made";
    EXPECT_EQ(pass->finish().text, "Server words.");
    EXPECT_EQ(fake->count("finishPass"), 0);
    EXPECT_EQ(fake->passesStoppedOn().size(), 1u);
    EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "Server words.");
    EXPECT_EQ(fake->count("transcribe"), 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The multipart form carries the language as "en", cut from "en-US", and the word list as the
    // prompt.
    EXPECT_THAT(requests[0].body, HasSubstr("name=\"language\"\r\n\r\nen\r\n"));
    EXPECT_THAT(requests[0].body, HasSubstr("name=\"prompt\"\r\n\r\nKivo\r\n"));
    EXPECT_EQ(log(), "");
}

TEST_F(ServerRecognizerTest, AFailingServerGivesThePocketSphinxTranscriptAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        std::optional<ScriptedHttpServer::Response> answer;  // none: nothing listens
        const char* why;
    };
    const std::vector<Case> cases = {
        {"stopped", std::nullopt, "Cannot reach the transcription server"},
        {"garbage", ScriptedHttpServer::Response{200, "<html>"}, "not a transcription"},
        {"an error status", ScriptedHttpServer::Response{503, R"({"error":"loading"})"}, "HTTP 503: loading"},
        {"too slow", ScriptedHttpServer::Response{200, "{}", std::chrono::milliseconds(4000)},
         "did not answer within 2 s"},
    };
    // For each way the server can fail, both the pass and the file transcription must come from
    // the fallback. The log must give both the fallback notice and the reason.
    for (const auto& c : cases) {
        logLines.clear();
        std::optional<ScriptedHttpServer> server;
        // The endpoint defaults to a port nobody listens on and is replaced only when the case
        // scripts an answer; the optional server is destroyed at the end of each case.
        std::string endpoint = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
        if (c.answer) {
            server.emplace([&](const auto&) { return *c.answer; });
            endpoint = server->url("/v1");
        }
        auto recognizer = recognizerWith(endpoint);
        auto pass = recognizer.startAccuratePass(file, {});
        ASSERT_TRUE(pass) << c.name;
        EXPECT_EQ(pass->finish().text, "pass words") << c.name;
        EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "file words") << c.name;
        EXPECT_THAT(log(), HasSubstr("transcribes with PocketSphinx instead of the transcription server"))
            << c.name;
        EXPECT_THAT(log(), HasSubstr(c.why)) << c.name;
    }
}

TEST_F(ServerRecognizerTest, TheSettingsPageMovesAndChecksTheServer) {
    const auto reply = [](const ScriptedHttpServer::Request& r) {
        return r.path.ends_with("/models") ? ScriptedHttpServer::Response{404, "Not Found"}
                                           // as whisper.cpp's server answers
                                           : ScriptedHttpServer::Response{200, R"({"text":"Server words."})"};
    };
    ScriptedHttpServer server(reply);
    auto recognizer = recognizerWith("");
    // With an empty endpoint there is no server, so probe reports not answering but still gives a
    // message.
    const auto none = recognizer.probe();
    EXPECT_FALSE(none.answers);
    EXPECT_FALSE(none.message.empty());

    // The trailing slash of "/v1/" is dropped in the stored endpoint, and configure replaces only
    // the endpoint and model.
    recognizer.configure(server.url("/v1/"), "base.en");
    ASSERT_TRUE(recognizer.server());
    EXPECT_EQ(recognizer.server()->config().endpoint, server.url("/v1"));
    EXPECT_EQ(recognizer.server()->config().model, "base.en");
    EXPECT_EQ(recognizer.server()->config().baseTimeout, std::chrono::milliseconds(1500))
        << "the rest of the config is kept";
    // The probe counts as answering with an empty message even though the /models path returns
    // 404.
    const auto up = recognizer.probe();
    EXPECT_TRUE(up.answers) << up.message;
    EXPECT_EQ(up.message, "");
    EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "Server words.");
    EXPECT_THAT(server.requests().back().body, HasSubstr("name=\"model\"\r\n\r\nbase.en\r\n"));

    auto down = recognizerWith("http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()));
    const auto unreachable = down.probe();
    EXPECT_FALSE(unreachable.answers);
    EXPECT_THAT(unreachable.message, HasSubstr("Cannot reach the transcription server"));

    recognizer.configure("", "base.en");
    EXPECT_FALSE(recognizer.server()) << "an empty address turns the server off";
    EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "file words");
}

TEST_F(ServerRecognizerTest, ACheckReadsTheOptInForAServerElsewhereAfresh) {
    // 0.0.0.0 reaches the stand-in on this computer but is no loopback address.
    ScriptedHttpServer server([](const auto&) { return ScriptedHttpServer::Response{200, "{}"}; });
    auto recognizer = recognizerWith("http://0.0.0.0:" + std::to_string(server.port()) + "/v1");
    std::atomic<bool> optIn = false;
    recognizer.setRemoteOptIn([&] { return optIn.load(); });

    const auto refused = recognizer.probe();
    EXPECT_FALSE(refused.answers);
    EXPECT_THAT(refused.message, HasSubstr("speechAllowRemote"));
    EXPECT_TRUE(server.requests().empty());

    optIn = true;  // the user followed the refusal's advice
    const auto allowed = recognizer.probe();
    EXPECT_TRUE(allowed.answers) << allowed.message;
    EXPECT_TRUE(recognizer.server()->config().allowRemote) << "dictations use it too";
    recognizer.configure(server.url("/v1"), "");
    EXPECT_TRUE(recognizer.server()->config().allowRemote) << "kept when the address changes";

    // Quitting: a server made afterwards does not start requests either.
    recognizer.abandonRequests();
    // After abandonRequests, even a newly configured server gets no request; the fallback answers
    // and the log mentions "abandoned".
    recognizer.configure(server.url("/v2"), "");
    const auto requestsBefore = server.requests().size();
    EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "file words");
    EXPECT_EQ(server.requests().size(), requestsBefore);
    EXPECT_THAT(log(), HasSubstr("abandoned"));
}

TEST_F(ServerRecognizerTest, WithoutAServerEveryCallGoesToPocketSphinx) {
    auto recognizer = recognizerWith("");
    EXPECT_FALSE(recognizer.server());
    auto pass = recognizer.startAccuratePass(file, {});
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->finish().text, "pass words");
    EXPECT_EQ(recognizer.transcribeDetailed(file, {}).text, "file words");
    EXPECT_EQ(log(), "");

    // languageOf keeps what comes before the first "-" or "_": "en-US" gives "en", "pt_BR.UTF-8"
    // gives "pt", and "de" stays "de".
    EXPECT_EQ(ServerRecognizer::languageOf("en-US"), "en");
    EXPECT_EQ(ServerRecognizer::languageOf("pt_BR.UTF-8"), "pt");
    EXPECT_EQ(ServerRecognizer::languageOf("de"), "de");
}

}  // namespace
}  // namespace duzuruz
