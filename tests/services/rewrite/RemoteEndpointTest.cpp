// Runs only inside a network namespace that has nothing but loopback (see tests/CMakeLists.txt), so even a
// fault in the rule could not send anything off this machine.
#include "services/rewrite/HttpRewriteEngine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace duzuruz {
namespace {

using ::testing::HasSubstr;

TEST(RemoteEndpoint, RefusedBeforeAnyConnectionUnlessAllowed) {
    RewriteServerConfig config;
    config.endpoint = "http://192.0.2.1:11434/v1";  // a documentation address
    config.availabilityTimeout = std::chrono::milliseconds(300);
    config.requestTimeout = std::chrono::milliseconds(300);
    HttpRewriteEngine engine(config);
    const auto note = engine.availabilityNote();
    ASSERT_TRUE(note);
    EXPECT_THAT(*note, HasSubstr("Remote rewriting is off"));
    EXPECT_THAT(*note, HasSubstr("rewriteAllowRemote"));
    try {
        engine.rewrite("secret text", "y");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::remoteRefused)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("Remote rewriting is off"));
    }

    try {
        engine.listModels();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::remoteRefused)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("Remote rewriting is off"));
    }

    // With the opt-in the engine does try; in this namespace the address is unreachable.
    config.allowRemote = true;
    HttpRewriteEngine allowed(config);
    EXPECT_EQ(allowed.availabilityNote(), "The on-device model is unavailable.");
    EXPECT_THROW(allowed.listModels(), Error);

    // The rule holds for a server chosen later, and for an opt-in taken back.
    RewriteServerConfig local = config;
    local.endpoint = "http://127.0.0.1:9/v1";
    local.allowRemote = false;
    HttpRewriteEngine moved(local);
    moved.setServer("http://192.0.2.1:11434/v1", "");
    EXPECT_THAT(moved.availabilityNote().value_or(""), HasSubstr("Remote rewriting is off"));
    try {
        moved.rewrite("secret text", "y");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::remoteRefused)) << e.what();
    }
    allowed.setAllowRemote(false);
    EXPECT_THAT(allowed.availabilityNote().value_or(""), HasSubstr("Remote rewriting is off"));
}

}  // namespace
}  // namespace duzuruz
