/*
 * Runs the HTTP transcription client against a local scripted HTTP server. It checks the multipart
 * request the client sends, how JSON replies become text and flagged words, each failure's code
 * and message, the time limits, the reachability probe with its loopback-only rule, and reading
 * the configuration from settings. formFields and littleEndian take apart the captured request so
 * the tests can check form fields and the WAV header byte by byte. The fixture gives each test a
 * temporary directory, a silent WAV recording in it, and a config aimed at the scripted server.
 */
#include "services/speech/TranscriptionServer.hpp"

#include "core/Error.hpp"
#include "core/settings/Settings.hpp"

#include "ScriptedHttpServer.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace duzuruz {
namespace {

using test::ScriptedHttpServer;
using ::testing::HasSubstr;

// The fields of a multipart/form-data body, by name (the boundary is its first line).
std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    // A multipart body starts with its boundary line, such as "--abc"; every later part ends at
    // CRLF followed by that same line.
    const std::string boundary = body.substr(0, body.find("\r\n"));
    // The value starts after the blank line that ends the part's headers. Setting at to the part's
    // end skips the rest of that part, so a later filename="..." attribute, whose text also
    // contains name=", is not read as a field when name= comes first. A repeated name keeps its
    // last value.
    for (size_t at = 0; (at = body.find("name=\"", at)) != std::string::npos;) {
        const size_t nameEnd = body.find('"', at + 6);
        const std::string name = body.substr(at + 6, nameEnd - at - 6);
        const size_t start = body.find("\r\n\r\n", nameEnd) + 4;
        const size_t end = body.find("\r\n" + boundary, start);
        fields[name] = body.substr(start, end - start);
        at = end;
    }
    return fields;
}

uint32_t littleEndian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    // Bytes are taken highest first, so the first byte ends up lowest. For example, 80 3E 00 00 at
    // offset 24 gives 0x3E80, which is 16000.
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

class TranscriptionServerTest : public ::testing::Test {
  protected:
    TranscriptionServerConfig configFor(const ScriptedHttpServer& server) const {
        TranscriptionServerConfig config;
        // The URL ends with a slash, yet the asserted request path is /v1/audio/transcriptions
        // with a single slash, so the client must join endpoint and path without doubling it.
        config.endpoint = server.url("/v1/");
        config.model = "small.en";
        config.baseTimeout = std::chrono::milliseconds(2000);
        config.timeoutPerAudioSecond = 0;
        return config;
    }
    std::filesystem::path recording(int milliseconds = 1500) const {
        const auto file = dir / "recording.wav";
        // Every call rewrites the same file, so each call yields a fresh silent recording of the
        // given length; the default of 1500 ms matches the 1.5 s checked in the WAV header below.
        test::writeSilentWav(file, milliseconds);
        return file;
    }

    test::TempDir dir;
};

const std::string kVerboseWithWords = R"({
  "text": " Send it to Dana on Friday.",
  "segments": [{"id": 0, "text": " Send it to Dana on Friday.", "avg_logprob": -0.2, "no_speech_prob": 0.01,
    "words": [{"word": " Send", "start": 0.0, "end": 0.3, "probability": 0.99},
              {"word": " it", "start": 0.3, "end": 0.4, "probability": 0.98},
              {"word": " to", "start": 0.4, "end": 0.5, "probability": 0.97},
              {"word": " Dana", "start": 0.5, "end": 0.9, "probability": 0.41},
              {"word": " on", "start": 0.9, "end": 1.0, "probability": 0.95},
              {"word": " Friday.", "start": 1.0, "end": 1.4, "probability": 0.93}]}]})";

TEST_F(TranscriptionServerTest, SendsTheRecordingModelLanguageAndVocabularyAsTheApiAsks) {
    ScriptedHttpServer server([](const auto&) {
        return ScriptedHttpServer::Response{200, kVerboseWithWords};
    });
    const TranscriptionServer transcription(configFor(server));
    // The vocabulary is a list of words; the request must carry it as one prompt, joined with ",
    // ".
    const auto result = transcription.transcribe(recording(1500), "en", {"Kubernetes", "Dana"});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    const auto fields = formFields(request.body);
    EXPECT_EQ(fields.at("model"), "small.en");
    EXPECT_EQ(fields.at("language"), "en");
    EXPECT_EQ(fields.at("response_format"), "verbose_json");
    EXPECT_EQ(fields.at("timestamp_granularities[]"), "word");
    EXPECT_EQ(fields.at("prompt"), "Kubernetes, Dana");
    EXPECT_THAT(request.body, HasSubstr("filename=\"recording.wav\""));
    // 16 kHz mono 16-bit PCM, all of the recording.
    const std::string& wav = fields.at("file");
    // 44 bytes is the plain RIFF/WAVE header, with no extra chunks before the data.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // In that header, offset 22 holds the channel count, 24 the sample rate, 34 the bits per
    // sample and 40 the size of the data chunk.
    EXPECT_EQ(littleEndian(wav, 22, 2), 1u) << "channels";
    EXPECT_EQ(littleEndian(wav, 24, 4), 16000u) << "rate";
    EXPECT_EQ(littleEndian(wav, 34, 2), 16u) << "bits";
    // 1.5 s × 16000 frames × 2 bytes gives 48000 data bytes; the 64-byte tolerance allows 32
    // samples of rounding.
    EXPECT_NEAR(littleEndian(wav, 40, 4), 1.5 * 16000 * 2, 64);
    // The file must be exactly header plus data, so no audio is cut short and nothing trails after
    // it.
    EXPECT_EQ(wav.size(), 44 + littleEndian(wav, 40, 4));

    // The reply's leading space is trimmed from the text.
    EXPECT_EQ(result.text, "Send it to Dana on Friday.");
    // Only "Dana" is flagged, at 0.41; the other words are at 0.93 or higher, and the word
    // probabilities give no alternatives.
    ASSERT_EQ(result.confidenceIssues.size(), 1u);
    EXPECT_EQ(result.confidenceIssues[0].heard, "Dana");
    EXPECT_DOUBLE_EQ(result.confidenceIssues[0].confidence, 0.41);
    EXPECT_TRUE(result.confidenceIssues[0].alternatives.empty());

    // Without a model or vocabulary: the compatible default name, and no prompt at all.
    TranscriptionServerConfig bare = configFor(server);
    bare.model.clear();
    // An empty language and an empty vocabulary must leave the language and prompt fields out
    // entirely, not send them empty.
    TranscriptionServer(bare).transcribe(recording(), "", {});
    const auto plain = formFields(server.requests().back().body);
    EXPECT_EQ(plain.at("model"), "whisper-1");
    EXPECT_FALSE(plain.contains("prompt"));
    EXPECT_FALSE(plain.contains("language"));
}

TEST(TranscriptionReply, WordsSegmentsAndPlainTextGiveTextAndConfidences) {
    struct Case {
        const char* name;
        std::string reply;
        std::string text;
        std::vector<std::string> flagged;
    };
    // In every case without a top-level "text", the text is made from the segments: " fine" and "
    // maybe Qorvath" are joined and trimmed into "fine maybe Qorvath". A segment with a very low
    // avg_logprob flags its words in the order given here, and a high no_speech_prob flags its
    // words even when avg_logprob is good.
    const std::vector<Case> cases = {
        {"word probabilities", kVerboseWithWords, "Send it to Dana on Friday.", {"Dana"}},
        {"words listed apart from the segments",
         R"({"text":"hello there","segments":[{"text":" hello there","avg_logprob":-0.1}],
             "words":[{"word":"hello","probability":0.2},{"word":"there","probability":0.99}]})",
         "hello there",
         {"hello"}},
        {"a confident segment without words",
         R"({"segments":[{"text":" Meet at noon.","avg_logprob":-0.15,
             "no_speech_prob":0.02}]})",
         "Meet at noon.",
         {}},
        {"a doubtful segment: its words are flagged, most urgent first",
         R"({"segments":[{"text":" fine","avg_logprob":-0.1},{"text":" maybe Qorvath","avg_logprob":-1.6}]})",
         "fine maybe Qorvath",
         {"Qorvath", "maybe"}},
        {"a segment that is probably not speech",
         R"({"segments":[{"text":" thanks","avg_logprob":-0.1,"no_speech_prob":0.9}]})",
         "thanks",
         {"thanks"}},
        {"only text", R"({"text":"  Plain words.  "})", "Plain words.", {}},
        {"nothing heard", R"({"text":"","segments":[]})", "", {}},
    };
    for (const auto& c : cases) {
        const auto result = TranscriptionServer::parseReply(c.reply);
        EXPECT_EQ(result.text, c.text) << c.name;
        std::vector<std::string> flagged;
        for (const auto& issue : result.confidenceIssues) {
            flagged.push_back(issue.heard);
            // Any flagged word, however it was derived, must carry a confidence between 0 and 1.
            EXPECT_GE(issue.confidence, 0.0) << c.name;
            EXPECT_LE(issue.confidence, 1.0) << c.name;
        }
        EXPECT_EQ(flagged, c.flagged) << c.name;
    }

    // Empty input, non-JSON, a top-level array, a segment that is not an object, an object with
    // neither text nor segments, and 100000 nested brackets must all end in the same
    // malformedReply Error.
    const std::vector<std::string> badReplies = {"",
                                                 "not json",
                                                 "[1,2]",
                                                 R"({"segments":[1]})",
                                                 R"({"result":"hi"})",
                                                 std::string(100000, '[') + std::string(100000, ']')};
    for (const auto& bad : badReplies) {
        try {
            TranscriptionServer::parseReply(bad);
            ADD_FAILURE() << "accepted " << bad.substr(0, 40);
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(ModelServerCode::malformedReply)) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("not a transcription"));
        }
    }
}

TEST_F(TranscriptionServerTest, FailuresSayWhatWentWrongAndNeverHang) {
    struct Case {
        const char* name;
        ScriptedHttpServer::Response response;
        ModelServerCode code;
        const char* says;
    };
    // The four replies are a 500 whose JSON message is quoted in the error, a 5000 ms delay
    // against a 600 ms limit, JSON cut off mid-value, and 9 << 20 = 9437184 bytes of spaces, which
    // exceeds the 8 MB the message names.
    const std::vector<Case> cases = {
        {"an error status",
         {500, R"({"error":{"message":"model not loaded"}})"},
         ModelServerCode::httpError,
         "answered HTTP 500: model not loaded"},
        {"slower than its time",
         {200, kVerboseWithWords, std::chrono::milliseconds(5000)},
         ModelServerCode::timedOut,
         "did not answer within 1 s"},
        {"malformed JSON", {200, "{\"text\": "}, ModelServerCode::malformedReply, "not a transcription"},
        {"a huge reply",
         {200, std::string(9 << 20, ' ')},
         ModelServerCode::replyTooLarge,
         "larger than 8 MB"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server([&](const auto&) { return c.response; });
        auto config = configFor(server);
        // Every case, not only the slow one, runs with this shorter limit.
        config.baseTimeout = std::chrono::milliseconds(600);
        const auto started = std::chrono::steady_clock::now();
        try {
            TranscriptionServer(config).transcribe(recording(), "en", {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(c.code)) << c.name << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
            EXPECT_THAT(e.what(), HasSubstr("transcription server")) << c.name;
        }
        // Four seconds is less than the slow reply's 5 s delay, so the timeout case passes only if
        // the client gives up instead of waiting for the reply.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.name;
    }

    // Nothing listening.
    TranscriptionServerConfig gone;
    // A port nobody is listening on gives a refused connection, which must map to unreachable.
    gone.endpoint = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
    try {
        TranscriptionServer(gone).transcribe(recording(), "en", {});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::unreachable)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("Cannot reach the transcription server"));
    }
    // An unreadable recording fails before anything is sent.
    ScriptedHttpServer server([](const auto&) {
        return ScriptedHttpServer::Response{200, kVerboseWithWords};
    });
    test::writeFile(dir / "noise.wav", "not audio");
    EXPECT_THROW(TranscriptionServer(configFor(server)).transcribe(dir / "noise.wav", "en", {}), Error);
    // The request list is empty, so reading the recording fails before any connection is made.
    EXPECT_TRUE(server.requests().empty());
}

TEST(TranscriptionServerProbe, AnyHttpReplyAnswersOnlyNoConnectionDoesNot) {
    // Servers that list their models, and whisper.cpp's, which answers every other path with 404.
    for (const int status : {200, 404, 500}) {
        ScriptedHttpServer server([status](const auto&) {
            return ScriptedHttpServer::Response{status, "{}"};
        });
        TranscriptionServerConfig config;
        config.endpoint = server.url("/v1/");
        EXPECT_NO_THROW(TranscriptionServer(config).probe()) << status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << status;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/v1/models");
    }

    struct Case {
        const char* name;
        std::string endpoint;
        ModelServerCode code;
        std::string says;
    };
    const std::string nobody = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
    ScriptedHttpServer slow([](const auto&) {
        return ScriptedHttpServer::Response{200, "{}", std::chrono::milliseconds(3000)};
    });
    // 0.0.0.0 reaches this computer's own servers, yet is no loopback address: the rule must refuse it
    // before connecting, which the stand-in would notice.
    ScriptedHttpServer listening([](const auto&) { return ScriptedHttpServer::Response{200, "{}"}; });
    const std::string unspecified = "http://0.0.0.0:" + std::to_string(listening.port()) + "/v1";
    // The cases are a refused connection, a reply slower than the probe limit, a
    // documentation-range address that is not on this computer, and 0.0.0.0. The last two must be
    // refused by the remote rule before any connection, and the fourth message names the setting
    // that allows remote servers.
    const std::vector<Case> cases = {
        {"nothing listening", nobody, ModelServerCode::unreachable,
         "Cannot reach the transcription server at " + nobody + ": Connection refused"},
        {"slower than the check", slow.url("/v1"), ModelServerCode::timedOut,
         "The transcription server did not answer within 0.3 s (" + slow.url("/v1") + ")"},
        {"not on this computer", "http://192.0.2.1:8080/v1", ModelServerCode::remoteRefused,
         "Remote transcription is off"},
        {"not a loopback address", unspecified, ModelServerCode::remoteRefused, "speechAllowRemote"},
    };
    for (const auto& c : cases) {
        TranscriptionServerConfig config;
        config.endpoint = c.endpoint;
        // A 300 ms limit is reported as "0.3 s", and the slow server's 3000 ms delay is far beyond
        // it.
        config.probeTimeout = std::chrono::milliseconds(300);
        const auto started = std::chrono::steady_clock::now();
        try {
            TranscriptionServer(config).probe();
            ADD_FAILURE() << c.name << ": answers";
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(c.code)) << c.name << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
        }
        // Each probe must finish in under 1.5 s, so neither the slow server nor the unroutable
        // address may hold it for long.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << c.name;
    }
    EXPECT_TRUE(listening.requests().empty()) << "the refused server was contacted";

    // With the opt-in the same address is asked, and answers.
    TranscriptionServerConfig allowed;
    allowed.endpoint = unspecified;
    allowed.allowRemote = true;
    // allowRemote lets the probe contact the same address that was refused above.
    EXPECT_NO_THROW(TranscriptionServer(allowed).probe());
    EXPECT_EQ(listening.requests().size(), 1u);
}

TEST(TranscriptionServerConfig, ReadFromSettingsWithAPlainOptIn) {
    test::TempDir dir;
    struct Case {
        nlohmann::json settings;
        std::string endpoint;
        bool allowRemote;
    };
    // Surrounding whitespace and a trailing slash are removed from the endpoint. speechAllowRemote
    // counts only as the JSON value true; the string "true" and the number 1 leave it off. No
    // speechEndpoint gives an empty endpoint.
    const std::vector<Case> cases = {
        {nlohmann::json::object(), "", false},
        {{{"speechEndpoint", " http://127.0.0.1:8080/v1/ "}, {"speechModel", "base.en"}},
         "http://127.0.0.1:8080/v1",
         false},
        {{{"speechEndpoint", "http://10.0.0.2/v1"}, {"speechAllowRemote", true}}, "http://10.0.0.2/v1", true},
        {{{"speechEndpoint", "http://10.0.0.2/v1"}, {"speechAllowRemote", "true"}},
         "http://10.0.0.2/v1",
         false},
        {{{"speechEndpoint", "http://10.0.0.2/v1"}, {"speechAllowRemote", 1}}, "http://10.0.0.2/v1", false},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same settings file before a new SettingsStore reads it.
        test::writeFile(dir / "settings.json", c.settings.dump());
        const SettingsStore settings(dir / "settings.json");
        const auto config = TranscriptionServerConfig::fromSettings(settings);
        EXPECT_EQ(config.endpoint, c.endpoint) << c.settings;
        // The configuration counts as enabled exactly when an endpoint is set.
        EXPECT_EQ(config.enabled(), !c.endpoint.empty()) << c.settings;
        EXPECT_EQ(config.allowRemote, c.allowRemote) << c.settings;
    }
}

}  // namespace
}  // namespace duzuruz
