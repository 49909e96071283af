// `--transcribe` and `--stream-transcribe` of the real executable on real recordings.
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every transcription test here reads this one recording, and each expected prefix such as "he was
// not" depends on its opening words.
const std::string k0880 =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

// Splits text at each '\n'; a trailing newline adds no empty last element, so "a\nb\n" gives
// {"a","b"}, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

class SpeechCliE2E : public ::testing::Test {
  protected:
    // Points XDG data and config at this test's own temporary directory, overwriting any values
    // the caller passed for those two keys, so dictionaries and settings from one test or from the
    // machine never reach another.
    test::ProcessResult run(const std::vector<std::string>& arguments,
                            std::map<std::string, std::string> env = {}) {
        env["XDG_DATA_HOME"] = (home / "data").string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        return test::runProcess(DUZURUZ_BINARY, arguments, env);
    }
    test::TempDir home;
};

TEST_F(SpeechCliE2E, TranscribePrintsRawFormattedAndReviewLines) {
    // KIVO_DEBUG_CONFIDENCE makes the program add per-word confidence lines on standard error,
    // which the last expectation checks.
    const auto r = run({"--transcribe", k0880}, {{"KIVO_DEBUG_CONFIDENCE", "1"}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_THAT(out[0], StartsWith("RAW: he was not"));
    EXPECT_THAT(out[1], StartsWith("FORMATTED: He was not"));
    EXPECT_EQ(out[1].back(), '.');
    // Two fixed lines (RAW, FORMATTED) plus at most three REVIEW lines gives the limit of five.
    EXPECT_LE(out.size(), 5u) << "at most three review items";
    // regex_match must cover the whole line: a flagged word, an arrow, then either "manual check"
    // or any suggested text.
    const std::regex review("REVIEW: .+ \u2192 (manual check|.+)");
    for (size_t i = 2; i < out.size(); ++i) {
        EXPECT_TRUE(std::regex_match(out[i], review)) << out[i];
    }
    EXPECT_THAT(r.err, HasSubstr("CONFIDENCE: \"he\" confidence="));
}

TEST_F(SpeechCliE2E, TranscribeUsesTheUsersCorrections) {
    // The user dictionary maps a heard phrase to its replacement, and the formatted line must show
    // the replacement.
    test::writeFile(home / "data" / "DuzuruzOzir" / "dictionary.json", R"({"young man":"young gentleman"})");
    const auto r = run({"--transcribe", k0880});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(lines(r.out)[1], HasSubstr("young gentleman."));
}

TEST_F(SpeechCliE2E, TranscribeFailuresAreOneLine) {
    // Each case pairs arguments with the expected start of standard error; a text file is not a
    // recording, so only the common prefix is fixed for it.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--transcribe", "/nonexistent/clip.wav"},
         "Transcription failed: The file /nonexistent/clip.wav does not exist"},
        {{"--transcribe", DUZURUZ_TEST_DATA "/usage.txt"}, "Transcription failed: The file "},
        {{"--transcribe", k0880, "--locale", "fr-FR"},
         "Transcription failed: No speech model for fr-FR is installed"},
        {{"--stream-transcribe", "/nonexistent/clip.wav"}, "Streaming transcription failed: The file "},
    };
    // Every failure must exit with 1, print nothing on standard output, and write exactly one line
    // on standard error.
    for (const auto& [args, message] : cases) {
        const auto r = run(args);
        EXPECT_EQ(r.exitStatus, 1) << message;
        EXPECT_EQ(r.out, "") << message;
        EXPECT_THAT(r.err, StartsWith(message));
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
}

TEST_F(SpeechCliE2E, StreamTranscribeShowsGrowingLiveLines) {
    const auto r = run({"--stream-transcribe", k0880});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto out = lines(r.out);
    // Standard output holds only the final STREAMED line, while the growing captions go to
    // standard error.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out[0], StartsWith("STREAMED: he was not"));
    const auto live = lines(r.err);
    ASSERT_GE(live.size(), 2u);
    for (const auto& line : live) {
        EXPECT_THAT(line, StartsWith("LIVE: "));
    }
    // substr(6) drops "LIVE: " and substr(10) drops "STREAMED: ", leaving the two texts to
    // compare.
    EXPECT_EQ(live.back().substr(6), out[0].substr(10)) << "the last caption is the final text";
}

TEST_F(SpeechCliE2E, StreamTranscribeThatFallsBehindGivesTheWholeRecordingsText) {
    // Three readings, 17 s, streamed while a busy loop takes the only processor the recogniser may use for a
    // few seconds: the live path drops audio and the complete recording must give the text instead.
    const std::string dir =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";
    const fs::path joined = home / "three.wav";
    // Concatenates the frames of the three recordings, taking the WAV parameters from the first
    // file only.
    const auto join =
        test::runProcess("python3", {"-c",
                                     "import sys, wave\n"
                                     "out = wave.open(sys.argv[1], 'wb')\n"
                                     "for i, name in enumerate(sys.argv[2:]):\n"
                                     "    w = wave.open(name)\n"
                                     "    if i == 0: out.setparams(w.getparams())\n"
                                     "    out.writeframes(w.readframes(w.getnframes()))\n",
                                     joined.string(), dir + "0870.wav", dir + "0880.wav", dir + "0890.wav"});
    ASSERT_EQ(join.exitStatus, 0) << join.err;
    // After two seconds a spinning shell runs for at most seven seconds on CPU 0, while the
    // program, run as "$0" with "$1" as its file, is pinned to the same CPU at the lowest
    // priority, so recognition starves.
    const auto r = test::runProcess(
        "/bin/sh",
        {"-c",
         "(sleep 2; exec timeout 7 taskset -c 0 sh -c 'while :; do :; done') & "
         "exec taskset -c 0 nice -n 19 \"$0\" --stream-transcribe \"$1\"",
         DUZURUZ_BINARY, joined.string()},
        {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Live recognition fell behind; using the complete recording instead."));
    // A plain transcription of the same joined file gives the reference text that the fallback
    // must reproduce exactly.
    const auto whole = run({"--transcribe", joined.string()});
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    const std::string raw = lines(whole.out).at(0);
    ASSERT_THAT(raw, StartsWith("RAW: "));
    // substr(5) drops "RAW: ".
    EXPECT_EQ(r.out, "STREAMED: " + raw.substr(5) + "\n");
}

TEST_F(SpeechCliE2E, StreamTranscribeOfSilenceExitsOne) {
    test::writeSilentWav(home / "silence.wav", 1000);
    const auto r = run({"--stream-transcribe", (home / "silence.wav").string()});
    // Even on failure the empty STREAMED line is still printed.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "STREAMED: \n");
}

// A Unix socket that listens without ever answering, standing in for a sound server: whether anything
// connected shows without any tracing tool.
class SilentSocket {
  public:
    // Non-blocking, so that accept in wasConnected returns at once when nothing is queued instead
    // of waiting.
    explicit SilentSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the buffer, and the zero-initialised address keeps the
        // path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The short-circuit keeps bind and listen from running on a socket that failed to open.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on " + path.string());
        }
    }
    ~SilentSocket() { ::close(fd_); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    // Takes one queued connection if there is one; with none waiting, the non-blocking accept
    // fails and the answer is false.
    bool wasConnected() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) {
            return false;
        }
        ::close(client);
        return true;
    }

  private:
    int fd_;
};

// Pronouncing the learned terms is text work: no sound server client, whose 64 MB shared-memory pool is
// fatal to a process with a file-size limit (8 MB here, four times the dictionary cache it does write). A
// client would look for the server where the silent socket listens.
TEST_F(SpeechCliE2E, TranscribeWithLearnedTermsOpensNoSoundDevice) {
    test::writeFile(home / "data" / "DuzuruzOzir" / "learned.json",
                    R"({"corrections":[],"terms":["Kubernetes"]})");
    // A sound-server client with no PULSE_SERVER looks under XDG_RUNTIME_DIR for this socket path.
    fs::create_directories(home / "runtime" / "pulse");
    const SilentSocket soundServer(home / "runtime" / "pulse" / "native");
    const auto r = test::runProcess(
        "/bin/sh",
        {"-c", "unset PULSE_SERVER; ulimit -f 16384; exec \"$0\" --transcribe \"$1\"", DUZURUZ_BINARY, k0880},
        {{"XDG_DATA_HOME", (home / "data").string()},
         {"XDG_CONFIG_HOME", (home / "config").string()},
         {"XDG_CACHE_HOME", (home / "cache").string()},
         {"XDG_RUNTIME_DIR", (home / "runtime").string()}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(lines(r.out).at(0), StartsWith("RAW: he was not"));
    EXPECT_FALSE(soundServer.wasConnected());
}

}  // namespace
}  // namespace duzuruz
