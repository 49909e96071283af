#pragma once

// A test fixture for whole dictations: the real program on the test desktop, a GTK entry with the focus, a
// known clipboard, and the push-to-talk key pressed and released with XTest.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace duzuruz::test {

inline const std::string kSentinel = "the user's own clipboard";

class DictationSession : public ::testing::Test {
  protected:
    void SetUp() override {
        Desktop::get();
        soundServer();
        peer = std::make_unique<ClipboardPeer>();
    }

    // A fresh program with these settings, then a fresh GTK entry with the focus and a known clipboard.
    void start(const nlohmann::json& settings, const DictationProgram::Launch& launch = {}) {
        field.reset();
        program.reset();
        program = std::make_unique<DictationProgram>(settings, launch);
        field = std::make_unique<TextField>(TextField::Toolkit::gtk);
        peer->setText(kSentinel);
    }

    // Presses the key and waits until the microphone is open; returns the mark of the dictation's lines.
    size_t press() {
        using namespace std::chrono_literals;
        const size_t from = program->mark();
        xdotool({"keydown", "Alt_R"});
        EXPECT_TRUE(program->waitFor("KIVO live started", from, 10s)) << program->transcript(from);
        return from;
    }

    void release() {
        // The tail of the playback is still on its way through the sound server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool({"keyup", "Alt_R"});
    }

    // Holds the key while the recording plays into the microphone.
    size_t hold(const std::string& recording) {
        const size_t from = press();
        EXPECT_EQ(soundServer().play(recording), 0);
        release();
        return from;
    }

    // Waits until the dictation's finalizing work is done and, when `withResult`, its result was reported.
    void awaitEnd(size_t from, bool withResult = true) {
        using namespace std::chrono_literals;
        EXPECT_TRUE(program->waitFor("KIVO finished", from, 60s)) << program->transcript(from);
        if (withResult) {
            EXPECT_TRUE(program->waitFor("KIVO hud result ", from, 30s)) << program->transcript(from);
        }
        program->settle(300ms);  // nothing more may follow
    }

    bool saw(const std::string& prefix, size_t from) const {
        return !program->linesStartingWith(prefix, from).empty();
    }

    std::string clipboardText() {
        const auto formats = peer->read();
        const auto text = formats.find("text/plain");
        return text == formats.end() ? "" : text->second;
    }

    std::unique_ptr<ClipboardPeer> peer;
    std::unique_ptr<DictationProgram> program;
    std::unique_ptr<TextField> field;
};

}  // namespace duzuruz::test
