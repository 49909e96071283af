// `--transform` of the real executable against a stand-in model server on loopback.
#include "ScriptedHttpServer.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace duzuruz {
namespace {

using test::ScriptedHttpServer;

// Each call rewrites settings.json under the config directory and then runs one --transform with
// the XDG paths pointing at this test's home.
class TransformE2E : public ::testing::Test {
  protected:
    test::ProcessResult transform(const std::string& text, const nlohmann::json& settings) {
        test::writeFile(home / "config" / "DuzuruzOzir" / "settings.json", settings.dump());
        return test::runProcess(
            DUZURUZ_BINARY, {"--transform", text},
            {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    }
    test::TempDir home;
};

TEST_F(TransformE2E, NoServerIsUnavailable) {
    // unusedPort gives a port that nothing listens on, so the connection is refused.
    const auto r =
        transform("fix this sentense",
                  {{"rewriteEndpoint",
                    "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::unusedPort()) + "/v1"}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unavailable: The on-device model is unavailable.\n");
}

TEST_F(TransformE2E, AnswerIsPrinted) {
    // The scripted server lists one model at /v1/models and answers every other path with a chat
    // completion whose content the program must print.
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& r) -> ScriptedHttpServer::Response {
        if (r.path == "/v1/models") {
            return {200, R"({"data":[{"id":"tiny"}]})"};
        }
        return {200, R"({"choices":[{"message":{"role":"assistant","content":"Fix this sentence."}}]})"};
    });
    const auto r = transform("fix this sentense", {{"rewriteEndpoint", server.url("/v1")}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Fix this sentence.\n");
    // The last recorded request is the chat call: message 0 holds the fixed instruction and
    // message 1 holds the user's text.
    const auto chat = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(chat["messages"][0]["content"],
              "Polish the user's text: fix grammar, spelling and punctuation, and improve clarity and flow. "
              "Keep the "
              "meaning, tone, formatting and language unchanged.\nOutput ONLY the resulting text \u2014 no "
              "preamble, no quotes, no explanations.");
    EXPECT_EQ(chat["messages"][1]["content"], "fix this sentense");
}

TEST_F(TransformE2E, ServerErrorIsAFailure) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& r) -> ScriptedHttpServer::Response {
        if (r.path == "/v1/models") {
            return {200, R"({"data":[{"id":"tiny"}]})"};
        }
        // The program must quote both the HTTP status and the error message from the body.
        return {500, R"({"error":{"message":"context length exceeded"}})"};
    });
    const auto r = transform("x", {{"rewriteEndpoint", server.url("/v1")}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failed: The model server answered HTTP 500: context length exceeded\n");
}

}  // namespace
}  // namespace duzuruz
