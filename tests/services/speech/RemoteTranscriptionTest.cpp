// Runs only inside a network namespace that has nothing but loopback (see tests/CMakeLists.txt), so even a
// fault in the rule could not send a recording off this machine.
#include "services/speech/TranscriptionServer.hpp"

#include "core/Error.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace duzuruz {
namespace {

using ::testing::HasSubstr;

TEST(RemoteTranscription, RefusedBeforeAnyConnectionUnlessAllowed) {
    test::TempDir dir;
    test::writeSilentWav(dir / "recording.wav", 500);
    TranscriptionServerConfig config;
    config.endpoint = "http://192.0.2.1:8080/v1";  // a documentation address
    config.baseTimeout = std::chrono::milliseconds(300);
    try {
        TranscriptionServer(config).transcribe(dir / "recording.wav", "en", {});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ModelServerCode::remoteRefused)) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("Remote transcription is off"));
        EXPECT_THAT(e.what(), HasSubstr("speechAllowRemote"));
    }
    // With the opt-in it does try; in this namespace the address is unreachable.
    config.allowRemote = true;
    try {
        TranscriptionServer(config).transcribe(dir / "recording.wav", "en", {});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_FALSE(e.is(ModelServerCode::remoteRefused)) << e.what();
    }
}

}  // namespace
}  // namespace duzuruz
