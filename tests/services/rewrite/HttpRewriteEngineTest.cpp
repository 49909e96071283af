/*
 * Runs HttpRewriteEngine against a ScriptedHttpServer on loopback, which records each request and
 * answers with a scripted status and body, optionally after a delay. A rewrite first checks
 * availability with GET /v1/models, caches the result briefly, then sends one POST to
 * /v1/chat/completions and cleans the answer's content. Failures arrive as Error values carrying a
 * ModelServerCode and a readable message. Further tests cover abandoning requests, switching
 * servers mid-flight, loopback detection and reading the configuration from settings.
 */
#include "services/rewrite/HttpRewriteEngine.hpp"

#include "core/settings/Settings.hpp"

#include "ScriptedHttpServer.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string_view>
#include <thread>
#include <tuple>

namespace duzuruz {
namespace {

using test::ScriptedHttpServer;
using ::testing::HasSubstr;
using ::testing::Throws;

// Passes on the error code alone, and prints the domain, code and message when it does not match.
MATCHER_P(HasCode, code, "") {
    *result_listener << arg.domain() << " " << arg.code() << ": " << arg.what();
    return arg.is(code);
}

// A model list in the OpenAI list shape; with no model configured the engine uses the first id, as
// the request body checked below shows.
constexpr const char* kModels = R"({"object":"list","data":[{"id":"qwen2.5:3b"},{"id":"llama3.2:latest"}]})";

// Wraps the content in a chat-completion reply with one choice; content is JSON, so a null can be
// sent as well as a string.
std::string completion(const nlohmann::json& content) {
    return nlohmann::json{
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

// A stand-in model server: lists kModels and answers chat requests with `chat`.
ScriptedHttpServer::Handler modelServer(ScriptedHttpServer::Response chat, std::string models = kModels) {
    // The handler captures chat and models by value so it can outlive this call inside the server;
    // any other route answers 404.
    return [chat, models](const ScriptedHttpServer::Request& r) -> ScriptedHttpServer::Response {
        if (r.method == "GET" && r.path == "/v1/models") {
            return {200, models};
        }
        if (r.method == "POST" && r.path == "/v1/chat/completions") {
            return chat;
        }
        return {404, R"({"error":"no such route"})"};
    };
}

// The trailing slash on the endpoint is tolerated by the engine, and the one-second timeout is
// what the 3 s delayed reply below exceeds.
RewriteServerConfig configFor(const ScriptedHttpServer& server) {
    RewriteServerConfig config;
    config.endpoint = server.url("/v1/");
    config.requestTimeout = std::chrono::milliseconds(1000);
    return config;
}

TEST(HttpRewriteEngine, SendsOneOneShotChatRequest) {
    ScriptedHttpServer server(modelServer({200, completion("  Fixed sentence.\n")}));
    HttpRewriteEngine engine(configFor(server));
    EXPECT_EQ(engine.availabilityNote(), std::nullopt);
    // Surrounding spaces and the newline are trimmed from the answer.
    EXPECT_EQ(engine.rewrite("fix this sentense", "Polish the text."), "Fixed sentence.");

    const auto requests = server.requests();
    // One model list and one chat request, because the availability found by availabilityNote is
    // reused by rewrite.
    ASSERT_EQ(requests.size(), 2u) << "one model list (cached), one chat";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    const auto body = nlohmann::json::parse(requests[1].body);
    // The system message is the instruction followed by a fixed line asking for only the text;
    // stream is false and no other fields are sent.
    EXPECT_EQ(body,
              (nlohmann::json{
                  {"model", "qwen2.5:3b"},
                  {"messages",
                   {{{"role", "system"},
                     {"content",
                      "Polish the text.\nOutput ONLY the resulting text \u2014 no preamble, no quotes, no "
                      "explanations."}},
                    {{"role", "user"}, {"content", "fix this sentense"}}}},
                  {"stream", false}}))
        << "no sampling options: the server's defaults apply";
}

TEST(HttpRewriteEngine, AnswerShapes) {
    // Empty and null content both give an empty answer; reasoning blocks are removed and the
    // remainder trimmed, so "A <think>two</think>B" becomes "A B"; an unclosed block drops
    // everything after it; non-ASCII text passes through unchanged.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {"", ""},
        {nullptr, ""},
        {"<think>\nThe user wants grammar fixed.\n</think>\n\nFixed.", "Fixed."},
        {"<think>one</think>A <think>two</think>B", "A B"},
        {"<think>ran out of tokens while thinking", ""},
        {"caf\u00e9 \u2713", "caf\u00e9 \u2713"},
    };
    for (const auto& [content, expected] : cases) {
        ScriptedHttpServer server(modelServer({200, completion(content)}));
        HttpRewriteEngine engine(configFor(server));
        EXPECT_EQ(engine.rewrite("x", "y"), expected) << content.dump();
    }
}

// Reasoning blocks by the hundred thousand (a model stuck in a loop) are removed in one pass, nested and
// unfinished ones as in a single answer.
TEST(HttpRewriteEngine, ReasoningBlocksAreRemovedInOnePass) {
    // 200000 blocks of 16 characters make 3.2 MB; removing them in one pass keeps this quick.
    std::string many;
    for (int i = 0; i < 200'000; ++i) {
        many += "<think>a</think>";
    }
    // An opening tag pairs with the first closing tag, so a nested block leaves "c</think> d"; an
    // unclosed tag drops the rest and trailing space, leaving "keep"; a closing tag with no
    // opening is kept as written.
    const std::pair<std::string, std::string> cases[] = {
        {many + "Done.", "Done."},
        {"<think>a<think>b</think>c</think> d", "c</think> d"},
        {"keep <think>open", "keep"},
        {"</think> stray close", "</think> stray close"},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(HttpRewriteEngine::stripReasoning(answer), expected) << answer.substr(0, 60);
    }
}

TEST(HttpRewriteEngine, FailuresCarryAUsefulDescription) {
    const std::tuple<ScriptedHttpServer::Response, ModelServerCode, std::string> cases[] = {
        {{200, "this is not json"},
         ModelServerCode::malformedReply,
         "not a chat completion: this is not json"},
        {{200, R"({"choices":[]})"}, ModelServerCode::malformedReply, "not a chat completion"},
        {{500, R"({"error":{"message":"model failed to load","type":"server_error"}})"},
         ModelServerCode::httpError,
         "HTTP 500: model failed to load"},
        {{500, R"({"error":"out of memory"})"}, ModelServerCode::httpError, "HTTP 500: out of memory"},
        {{503, "  busy  "}, ModelServerCode::httpError, "HTTP 503: busy"},
        {{200, std::string(9 << 20, ' ')}, ModelServerCode::replyTooLarge, "reply is larger than 8 MB"},
        {{200, completion("late"), std::chrono::milliseconds(3000)},
         ModelServerCode::timedOut,
         "did not answer within 1 s"},
    };
    for (const auto& [reply, code, message] : cases) {
        ScriptedHttpServer server(modelServer(reply));
        HttpRewriteEngine engine(configFor(server));
        try {
            engine.rewrite("x", "y");
            ADD_FAILURE() << "no error for " << message;
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(code)) << message << ": " << e.domain() << " " << e.code();
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

// A program that is quitting ends the request under way rather than wait out a slow model.
TEST(HttpRewriteEngine, AbandonedRequestsEndAtOnce) {
    ScriptedHttpServer server(modelServer({200, completion("late"), std::chrono::milliseconds(3000)}));
    auto config = configFor(server);
    // With a 20 s timeout and a 3 s reply, only abandonRequests can end the call within the 2.5 s
    // bound checked below.
    config.requestTimeout = std::chrono::seconds(20);
    HttpRewriteEngine engine(config);
    ASSERT_EQ(engine.availabilityNote(), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    // After 200 ms, while rewrite is still waiting on the slow reply, a second thread abandons
    // requests.
    std::thread quit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        engine.abandonRequests();
    });
    EXPECT_THAT([&] { engine.rewrite("x", "y"); }, Throws<Error>(HasCode(ModelServerCode::abandoned)));
    quit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // Once abandoned, the engine refuses later rewrites with the same code.
    EXPECT_THAT([&] { engine.rewrite("x", "y"); }, Throws<Error>(HasCode(ModelServerCode::abandoned)))
        << "and refuses new ones";
}

TEST(HttpRewriteEngine, AvailabilityNotes) {
    constexpr const char* unavailable = "The on-device model is unavailable.";
    constexpr const char* downloading = "The on-device model is still downloading \u2014 try again in a bit.";
    struct Case {
        std::string model;
        std::string models;
        int status;
        std::optional<std::string> note;
    };
    // With no model chosen, any listed model will do; a bare name matches its ":latest" tag; an
    // unlisted model or an empty list means still downloading, while a body that is not a list
    // object, or HTTP 500, means unavailable.
    const Case cases[] = {
        {"", kModels, 200, std::nullopt},
        {"llama3.2", kModels, 200, std::nullopt},  // the bare name means its latest tag
        {"qwen2.5:3b", kModels, 200, std::nullopt},
        {"mistral", kModels, 200, downloading},
        {"", R"({"data":[]})", 200, downloading},
        {"", "[]", 200, unavailable},
        {"", "oops", 500, unavailable},
    };
    for (const auto& c : cases) {
        // This server answers every path with the same status and body.
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request&) -> ScriptedHttpServer::Response {
            return {c.status, c.models};
        });
        auto config = configFor(server);
        config.model = c.model;
        HttpRewriteEngine engine(config);
        EXPECT_EQ(engine.availabilityNote(), c.note) << c.model << " " << c.models;
        // When there is a note, rewrite must fail as unavailable without ever sending a chat
        // request.
        if (c.note) {
            EXPECT_THAT([&] { engine.rewrite("x", "y"); },
                        Throws<Error>(HasCode(ModelServerCode::unavailable)));
            for (const auto& r : server.requests()) {
                EXPECT_NE(r.path, "/v1/chat/completions") << "no request to a model that is not there";
            }
        }
    }
}

TEST(HttpRewriteEngine, ChosenModelIsTheOneAskedFor) {
    ScriptedHttpServer server(modelServer({200, completion("ok")}));
    auto config = configFor(server);
    config.model = "llama3.2";
    HttpRewriteEngine engine(config);
    engine.rewrite("x", "y");
    // The bare name is sent as the listed tag it matched.
    EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["model"], "llama3.2:latest");
}

TEST(HttpRewriteEngine, NoServerMeansUnavailableAndConnectionRefused) {
    RewriteServerConfig config;
    // unusedPort gives a port with nothing listening, so the connection is refused.
    config.endpoint = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
    HttpRewriteEngine engine(config);
    EXPECT_EQ(engine.availabilityNote(), "The on-device model is unavailable.");

    // The server lists its models, then goes away before the chat request.
    auto standIn = std::make_unique<ScriptedHttpServer>(modelServer({200, completion("ok")}));
    HttpRewriteEngine vanishing(configFor(*standIn));
    EXPECT_EQ(vanishing.availabilityNote(), std::nullopt);
    // Destroying the server stops it; the cached availability lets rewrite go straight to the chat
    // request, which is then refused.
    standIn.reset();
    try {
        vanishing.rewrite("x", "y");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::unreachable)) << e.domain() << " " << e.code();
        EXPECT_THAT(e.what(), HasSubstr("Cannot reach the model server"));
        EXPECT_THAT(e.what(), HasSubstr("Connection refused"));
    }
}

TEST(HttpRewriteEngine, AvailabilityIsCachedBriefly) {
    ScriptedHttpServer server(modelServer({200, completion("ok")}));
    auto config = configFor(server);
    // With a 200 ms cache, five notes in a row make one request, and once 250 ms have passed the
    // next note asks again.
    config.availabilityCacheTime = std::chrono::milliseconds(200);
    HttpRewriteEngine engine(config);
    for (int i = 0; i < 5; ++i) {
        engine.availabilityNote();
    }
    EXPECT_EQ(server.requests().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    engine.availabilityNote();
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpRewriteEngine, ListsTheServersModels) {
    ScriptedHttpServer server(modelServer({200, completion("ok")}));
    HttpRewriteEngine engine(configFor(server));
    // Ids come back in the order the server lists them.
    EXPECT_EQ(engine.listModels(), (std::vector<std::string>{"qwen2.5:3b", "llama3.2:latest"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/v1/models");

    // Only a server that cannot be reached in time earns the hint to start it.
    constexpr const char* hint = "Start the model server or correct its address.";
    // Only the timed-out case ends with the hint to start the server; a 404 instead gets advice
    // about where the address should point.
    const std::tuple<ScriptedHttpServer::Response, ModelServerCode, std::string> failures[] = {
        {{404, R"({"error":"no such route"})"},
         ModelServerCode::httpError,
         "The model server answered HTTP 404: no such route. The address should be where the server's "
         "OpenAI-compatible API begins (often /v1)."},
        {{500, R"({"error":{"message":"model store is locked"}})"},
         ModelServerCode::httpError,
         "HTTP 500: model store is locked"},
        {{200, "[]"}, ModelServerCode::malformedReply, "not in the expected form"},
        {{200, R"({"data":"qwen"})"}, ModelServerCode::malformedReply, "not in the expected form"},
        {{200, std::string(9 << 20, ' ')},
         ModelServerCode::replyTooLarge,
         "The model server's reply is larger than 8 MB"},
        {{200, kModels, std::chrono::milliseconds(3000)},
         ModelServerCode::timedOut,
         "did not answer within 2 s (" /* the availability timeout, 1.5 s */},
    };
    for (const auto& [reply, code, message] : failures) {
        ScriptedHttpServer failing([&](const ScriptedHttpServer::Request&) { return reply; });
        HttpRewriteEngine failingEngine(configFor(failing));
        try {
            failingEngine.listModels();
            ADD_FAILURE() << "no error for " << message;
        } catch (const Error& e) {
            EXPECT_TRUE(e.is(code)) << message << ": " << e.domain() << " " << e.code();
            EXPECT_THAT(e.what(), HasSubstr(message));
            // ends_with(hint) must be true exactly when the code is timedOut.
            EXPECT_EQ(std::string_view(e.what()).ends_with(hint), code == ModelServerCode::timedOut)
                << message;
        }
    }

    // A refused connection is also unreachable, names the endpoint with "/models" appended, and
    // ends with the hint.
    RewriteServerConfig nobody;
    nobody.endpoint = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1";
    try {
        HttpRewriteEngine(nobody).listModels();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::unreachable)) << e.domain() << " " << e.code();
        EXPECT_THAT(e.what(), HasSubstr("Cannot reach the model server at " + nobody.endpoint + "/models"));
        EXPECT_THAT(e.what(), HasSubstr("Connection refused"));
        EXPECT_THAT(e.what(), HasSubstr(hint));
    }
}

TEST(HttpRewriteEngine, ChangingTheServerMovesLaterRequests) {
    ScriptedHttpServer first(modelServer({200, completion("from first")}));
    ScriptedHttpServer second(modelServer({200, completion("from second")}, R"({"data":[{"id":"phi3"}]})"));
    HttpRewriteEngine engine(configFor(first));
    EXPECT_EQ(engine.rewrite("x", "y"), "from first");

    // Trailing slashes are trimmed, so "/v1//" is stored as "/v1".
    engine.setServer(second.url("/v1//"), "phi3");
    EXPECT_EQ(engine.config().endpoint, second.url("/v1"));
    EXPECT_EQ(engine.config().model, "phi3");
    EXPECT_EQ(engine.rewrite("x", "y"), "from second") << "the first server's availability is not reused";
    // The first server still has only its two earlier requests, so nothing new went to it after
    // the switch.
    EXPECT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(second.requests().back().body)["model"], "phi3");

    // The first server does not list phi3, so the note shows availability is checked again for the
    // new server.
    engine.setServer(first.url("/v1"), "phi3");
    EXPECT_EQ(engine.availabilityNote(),
              "The on-device model is still downloading \u2014 try again in a bit.");

    // A request under way finishes on the server it began with.
    ScriptedHttpServer slow(modelServer({200, completion("from slow"), std::chrono::milliseconds(300)}));
    engine.setServer(slow.url("/v1"), "");
    std::string answer;
    std::thread request([&] { answer = engine.rewrite("x", "y"); });
    // Waits until the slow server has both the model list and the chat request, so the rewrite is
    // under way before the switch.
    while (slow.requests().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.setServer(second.url("/v1"), "");
    request.join();
    EXPECT_EQ(answer, "from slow");
    EXPECT_EQ(engine.rewrite("x", "y"), "from second");

    // A blank endpoint falls back to the default local address.
    engine.setServer("", "");
    EXPECT_EQ(engine.config().endpoint, "http://127.0.0.1:11434/v1") << "blank means the default";
}

TEST(HttpRewriteEngine, LoopbackEndpoints) {
    // The whole 127.x range, localhost in any case, [::1] and https all count as loopback; other
    // addresses, a host that only begins with localhost, an IPv4-mapped IPv6 address and strings
    // that are not URLs do not.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:11434/v1", true},
        {"http://localhost:8080/v1", true},
        {"http://LOCALHOST/v1", true},
        {"http://127.1.2.3/v1", true},
        {"http://[::1]:8080/v1", true},
        {"https://127.0.0.1/v1", true},
        {"http://192.0.2.1/v1", false},
        {"http://10.0.0.1/v1", false},
        {"http://example.com/v1", false},
        {"http://localhost.example.com/", false},
        {"http://[::ffff:192.0.2.1]/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(HttpRewriteEngine::isLoopbackEndpoint(url), loopback) << url;
    }
}

TEST(HttpRewriteEngine, ConfigFromSettings) {
    test::TempDir dir;
    test::writeFile(
        dir / "settings.json",
        R"({"rewriteEndpoint":"http://localhost:8080/v1","rewriteModel":"phi3","rewriteAllowRemote":true,)"
        R"("rewriteTimeoutSeconds":2.5})");
    // The four settings keys map onto the config, and 2.5 s becomes 2500 ms.
    const auto config = RewriteServerConfig::fromSettings(SettingsStore(dir / "settings.json"));
    EXPECT_EQ(config.endpoint, "http://localhost:8080/v1");
    EXPECT_EQ(config.model, "phi3");
    EXPECT_TRUE(config.allowRemote);
    EXPECT_EQ(config.requestTimeout, std::chrono::milliseconds(2500));

    test::writeFile(dir / "other.json", R"({"rewriteTimeoutSeconds":-1,"rewriteEndpoint":""})");
    // A negative timeout and an empty endpoint fall back to 60 s and the default address, and
    // allowRemote is off when it is not set.
    const auto defaults = RewriteServerConfig::fromSettings(SettingsStore(dir / "other.json"));
    EXPECT_EQ(defaults.endpoint, "http://127.0.0.1:11434/v1");
    EXPECT_FALSE(defaults.allowRemote);
    EXPECT_EQ(defaults.requestTimeout, std::chrono::seconds(60));

    // A timeout shorter than a millisecond still limits the request; a remote opt-in of "nan" is none.
    test::writeFile(dir / "tiny.json", R"({"rewriteTimeoutSeconds":0.0001,"rewriteAllowRemote":"nan"})");
    const auto tiny = RewriteServerConfig::fromSettings(SettingsStore(dir / "tiny.json"));
    // 0.1 ms is raised to 1 ms instead of rounding down to zero.
    EXPECT_EQ(tiny.requestTimeout, std::chrono::milliseconds(1));
    EXPECT_FALSE(tiny.allowRemote);
}

}  // namespace
}  // namespace duzuruz
