/*
 * Checks how the program's alert sounds reach a sound server. It covers each sound's display name
 * and theme event id, and that play() returns promptly when the server is absent or accepts
 * connections but never answers. It also checks that each sound shows up as a stream on a test
 * server under the program's name, and that playing finds the server again after it restarts. A
 * played sound is found by polling the server's sink-input listing for the stream's event id.
 */
#include "services/sound/SystemSounds.hpp"

#include "SoundServer.hpp"
#include "TestSupport.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The three sounds the tests below loop over.
constexpr SystemSound kAllSounds[] = {SystemSound::pop, SystemSound::tink, SystemSound::basso};

TEST(SystemSounds, NamesAndThemeEvents) {
    struct Case {
        SystemSound sound;
        std::string_view name;
        std::string_view eventId;
    };
    for (const auto& [sound, name, eventId] :
         {Case{SystemSound::pop, "Pop", "message-new-instant"}, Case{SystemSound::tink, "Tink", "complete"},
          Case{SystemSound::basso, "Basso", "dialog-error"}}) {
        EXPECT_EQ(SystemSounds::name(sound), name);
        EXPECT_EQ(SystemSounds::eventId(sound), eventId);
    }
}

// A unix socket that lets clients connect (into its backlog) and never says a word: a hung sound server.
class SilentServer {
  public:
    // Binds and listens but never calls accept, so a client's connect completes into the backlog
    // of 16 and then waits with no reply.
    explicit SilentServer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the buffer, so the zero-initialised address keeps a
        // terminating null even for a long path.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 16) != 0) {
            throw std::runtime_error("cannot listen on " + path.string());
        }
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

  private:
    int fd_;
};

TEST(SystemSounds, NeverWaitsForAMissingOrUnresponsiveServer) {
    test::TempDir dir;
    SilentServer silent(dir / "silent");
    // The absent path makes connecting fail at once, while the silent one makes a connection hang;
    // play() must cope with both.
    for (const auto& address : {"unix:" + (dir / "absent").string(), "unix:" + (dir / "silent").string()}) {
        SCOPED_TRACE(address);
        test::ScopedEnv server("PULSE_SERVER", address);
        const auto created = Clock::now();
        {
            SystemSounds sounds;
            const auto asked = Clock::now();
            for (int round = 0; round < 3; ++round) {
                for (const auto sound : kAllSounds) {
                    EXPECT_NO_THROW(sounds.play(sound));
                }
            }
            // Nine plays in a row must all return within a second, so play() cannot be waiting on
            // the server itself.
            EXPECT_LT(Clock::now() - asked, 1s);
            std::this_thread::sleep_for(100ms);  // lets the worker try
        }
        // Generous bounds: without them a stalled server would hold the caller for good.
        EXPECT_LT(Clock::now() - created, 3s);
    }
}

// The `pactl list sink-inputs` entry of the stream playing `eventId`, once one shows up.
std::optional<std::string> waitForSinkInput(const test::SoundServer& server, std::string_view eventId) {
    // Matched the way pactl prints the property, e.g. event.id = "complete" for the tink sound.
    const std::string marker = "event.id = \"" + std::string(eventId) + "\"";
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        const std::string listing = server.pactl({"list", "sink-inputs"});
        const size_t at = listing.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        // The entry runs from the nearest header before the match up to the next header, or to the
        // end of the listing when it is the last entry.
        const size_t begin = listing.rfind("Sink Input #", at);
        const size_t end = listing.find("Sink Input #", at);
        return listing.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return std::nullopt;
}

TEST(SystemSounds, EachSoundPlaysThroughTheSoundServerUnderTheProgramsName) {
    test::SoundServer server;
    SystemSounds sounds;
    for (const auto sound : kAllSounds) {
        SCOPED_TRACE(SystemSounds::name(sound));
        sounds.play(sound);
        const auto stream = waitForSinkInput(server, SystemSounds::eventId(sound));
        ASSERT_TRUE(stream) << "no stream played " << SystemSounds::eventId(sound);
        EXPECT_NE(stream->find("application.name = \"Vadavuv Kivo\""), std::string::npos) << *stream;
    }
}

TEST(SystemSounds, FindsTheSoundServerAgainAfterItRestarts) {
    std::optional<test::SoundServer> server(std::in_place);
    SystemSounds sounds;
    sounds.play(SystemSound::tink);
    ASSERT_TRUE(waitForSinkInput(*server, "complete"));

    // Destroying and recreating the server drops the connection the first play used; the next
    // sound must still arrive on the new server.
    server.reset();
    server.emplace();
    sounds.play(SystemSound::basso);
    EXPECT_TRUE(waitForSinkInput(*server, "dialog-error"))
        << "the sounds stayed with the server that went away";
}

}  // namespace
}  // namespace duzuruz
