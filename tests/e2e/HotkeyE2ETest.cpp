// The dictation key watched on a real X server, driven by XTest key events from another process.
#include "DesktopFixtures.hpp"
#include "app/HotkeyMonitor.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

// Fixture for the right Alt key (Hotkey::rightOption): every callback appends one word to `calls`,
// so each test checks the whole gesture sequence as a single string.
class HotkeyOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Desktop::get();
        monitor.onStart = [this] { calls += "start "; };
        monitor.onStop = [this] { calls += "stop "; };
        monitor.onCancel = [this] { calls += "cancel "; };
        monitor.onHandsFreeChange = [this](bool on) { calls += on ? "handsFree(on) " : "handsFree(off) "; };
        // A fatal failure in SetUp skips the test body, so no keys are sent to a monitor that
        // never started.
        ASSERT_EQ(monitor.startMonitoring(), std::nullopt);
    }

    // Runs xdotool with these commands and lets the events arrive.
    void type(const std::vector<std::string>& commands) {
        test::ChildProcess xdotool("xdotool", commands);
        ASSERT_TRUE(test::pumpUntil([&] { return xdotool.wait(0ms).has_value(); }));
        // xdotool exiting only means its events were sent; this predicate never holds, so it just
        // pumps for 200 ms while the monitor handles them.
        test::pumpUntil([] { return false; }, 200ms);
    }

    HotkeyMonitor monitor{Hotkey::rightOption};
    std::string calls;
};

TEST_F(HotkeyOnX, GesturesFromRealKeyEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        const char* calls;
    };
    // A 0.6 s hold gives start then stop; a 0.05 s tap, or another key pressed while held, turns
    // the start into cancel; left Alt gives nothing.
    const Case cases[] = {
        {"hold", {"keydown", "Alt_R", "sleep", "0.6", "keyup", "Alt_R"}, "start stop "},
        {"tap", {"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R"}, "start cancel "},
        {"AltGr chord", {"keydown", "Alt_R", "key", "e", "sleep", "0.5", "keyup", "Alt_R"}, "start cancel "},
        {"left Alt is not the key", {"keydown", "Alt_L", "sleep", "0.5", "keyup", "Alt_L"}, ""},
    };
    for (const auto& c : cases) {
        calls.clear();
        type(c.keys);
        EXPECT_EQ(calls, c.calls) << c.name;
        test::pumpUntil([] { return false; }, 600ms);  // let the double-tap window close
    }
}

TEST_F(HotkeyOnX, DoubleTapGoesHandsFreeUntilTheNextPress) {
    type({"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R", "sleep", "0.1", "keydown", "Alt_R", "sleep",
          "0.05", "keyup", "Alt_R"});
    // The first tap cancels; the second press 0.1 s later starts again and its release turns
    // hands-free on instead of cancelling; the next press turns it off and stops.
    EXPECT_EQ(calls, "start cancel start handsFree(on) ");
    EXPECT_TRUE(monitor.isHandsFree());
    type({"key", "a", "key", "b"});  // typing meanwhile changes nothing
    type({"keydown", "Alt_R", "sleep", "0.05", "keyup", "Alt_R"});
    EXPECT_EQ(calls, "start cancel start handsFree(on) handsFree(off) stop ");
    EXPECT_FALSE(monitor.isHandsFree());
}

TEST_F(HotkeyOnX, TheProgramsOwnShortcutsAreNotTyping) {
    // Ctrl+V sent by delivery while the key is held must not look like an AltGr chord.
    test::ChildProcess xdotool("xdotool", {"keydown", "Alt_R", "sleep", "0.6", "keyup", "Alt_R"});
    // Waits for "start " so the program's Ctrl+V is sent while Alt_R is still down.
    ASSERT_TRUE(test::pumpUntil([&] { return calls == "start "; }));
    ASSERT_TRUE(test::Desktop::get().x11().sendShortcut(X11Desktop::Key::v, false));
    ASSERT_TRUE(test::pumpUntil([&] { return xdotool.wait(0ms).has_value(); }));
    test::pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(calls, "start stop ");
}

TEST_F(HotkeyOnX, ACallbackMayStopMonitoring) {
    monitor.onStart = [this] {
        calls += "start ";
        monitor.stopMonitoring();  // destroys the watcher that is delivering this very event
    };
    type({"keydown", "Alt_R", "key", "a", "sleep", "0.4", "keyup", "Alt_R"});
    // Without the stop, the "a" pressed during the hold would add "cancel ".
    EXPECT_EQ(calls, "start ");
    EXPECT_FALSE(monitor.isMonitoring());
}

TEST_F(HotkeyOnX, StoppedMonitoringHearsNothing) {
    monitor.stopMonitoring();
    type({"keydown", "Alt_R", "sleep", "0.4", "keyup", "Alt_R"});
    EXPECT_EQ(calls, "");
}

}  // namespace
}  // namespace duzuruz
