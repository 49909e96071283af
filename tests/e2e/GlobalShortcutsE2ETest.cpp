// The selection transforms' Alt+1 and Alt+2 taken for the whole desktop on a real X server, pressed with
// XTest key events from another process.
#include "DesktopFixtures.hpp"
#include "app/RealPorts.hpp"
#include "services/x11/GlobalShortcuts.hpp"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

std::string describe(char key, ShortcutModifiers m) {
    std::string text(1, key);
    const std::pair<bool, const char*> flags[] = {
        {m.shift, " shift"},       {m.control, " control"}, {m.alt, " alt"},          {m.super, " super"},
        {m.capsLock, " capsLock"}, {m.numLock, " numLock"}, {m.rightAlt, " rightAlt"}};
    for (const auto& [held, name] : flags) {
        if (held) {
            text += name;
        }
    }
    return text + "; ";
}

class GlobalShortcutsOnX : public ::testing::Test {
  protected:
    void SetUp() override { test::Desktop::get(); }

    // Alt+1 and Alt+2, each press written to `seen`.
    static std::unique_ptr<GlobalShortcuts> take(std::string& seen) {
        std::string problem;
        auto shortcuts = GlobalShortcuts::open(
            "12", [&seen](char key, ShortcutModifiers modifiers) { seen += describe(key, modifiers); },
            &problem);
        EXPECT_TRUE(shortcuts) << problem;
        return shortcuts;
    }

    // Runs xdotool with these commands and lets the events arrive.
    static void press(const std::vector<std::string>& commands) {
        test::ChildProcess xdotool("xdotool", commands);
        ASSERT_TRUE(test::pumpUntil([&] { return xdotool.wait(0ms).has_value(); }));
        test::pumpUntil([] { return false; }, 200ms);
    }

    // Caps Lock or Num Lock switched on for a scope.
    class LockOn {
      public:
        explicit LockOn(std::string key) : key_(std::move(key)) {
            if (!key_.empty()) {
                press({"key", key_});
            }
        }
        ~LockOn() {
            if (!key_.empty()) {
                press({"key", key_});
            }
        }

      private:
        std::string key_;
    };
};

TEST_F(GlobalShortcutsOnX, AltDigitArrivesWhateverTheLockKeysSay) {
    std::string seen;
    auto shortcuts = take(seen);
    ASSERT_TRUE(shortcuts);
    EXPECT_EQ(shortcuts->unavailable(), "");
    struct Case {
        const char* lock;
        const char* keys;
        const char* seen;
    };
    const Case cases[] = {
        {"", "alt+1", "1 alt; "},
        {"", "alt+2", "2 alt; "},
        {"", "Alt_R+1", "1 alt rightAlt; "},
        {"Caps_Lock", "alt+1", "1 alt capsLock; "},
        {"Num_Lock", "alt+2", "2 alt numLock; "},
    };
    for (const auto& c : cases) {
        seen.clear();
        {
            LockOn lock(c.lock);
            press({"key", c.keys});
        }
        EXPECT_EQ(seen, c.seen) << c.lock << " " << c.keys;
    }
    seen.clear();
    {
        LockOn caps("Caps_Lock");
        LockOn num("Num_Lock");
        press({"key", "alt+1"});
    }
    EXPECT_EQ(seen, "1 alt capsLock numLock; ");
}

TEST_F(GlobalShortcutsOnX, OnlyAltDigitIsKeptFromTheFocusedApplication) {
    // A Qt line edit types the digit of Alt+1; a GTK entry ignores any key with Alt, so it could not tell.
    test::TextField field(test::TextField::Toolkit::qt);
    press({"key", "alt+1"});
    ASSERT_EQ(field.text(), "1") << "without the grab the field gets Alt+1";

    std::string seen;
    auto shortcuts = take(seen);
    ASSERT_TRUE(shortcuts);
    struct Case {
        const char* keys;
        const char* seen;   // by the shortcuts
        const char* typed;  // into the field
    };
    const Case cases[] = {
        {"alt+1", "1 alt; ", ""}, {"alt+2", "2 alt; ", ""}, {"alt+shift+1", "", "!"}, {"ctrl+alt+1", "", "1"},
        {"super+alt+1", "", "1"}, {"alt+3", "", "3"},       {"1", "", "1"},
    };
    for (const auto& c : cases) {
        field.set("");
        seen.clear();
        press({"key", c.keys});
        EXPECT_EQ(seen, c.seen) << c.keys;
        EXPECT_EQ(field.text(), c.typed) << c.keys;
    }

    // Keys that follow while the shortcut key is still down (the program's own copy and paste among them)
    // go to the field, not to the grab the press made active.
    field.set("");
    seen.clear();
    press({"keydown", "alt+1", "sleep", "0.3", "keyup", "alt", "key", "5", "keyup", "1"});
    EXPECT_EQ(seen, "1 alt; ");
    EXPECT_EQ(field.text(), "5");

    shortcuts.reset();
    field.set("");
    press({"key", "alt+1"});
    EXPECT_EQ(field.text(), "1") << "the grab ends with the object";
    EXPECT_EQ(seen, "1 alt; ");
}

TEST_F(GlobalShortcutsOnX, KeysAnotherProgramHoldsAreReportedAndFreedWhenItEnds) {
    std::string first, second, third;
    auto holder = take(first);
    ASSERT_TRUE(holder);
    auto latecomer = take(second);  // another connection is another program to the server
    ASSERT_TRUE(latecomer);
    EXPECT_EQ(latecomer->unavailable(), "12");
    press({"key", "alt+1"});
    EXPECT_EQ(first, "1 alt; ");
    EXPECT_EQ(second, "");

    holder.reset();
    auto successor = take(third);
    ASSERT_TRUE(successor);
    EXPECT_EQ(successor->unavailable(), "");
    press({"key", "alt+2"});
    EXPECT_EQ(third, "2 alt; ");
    EXPECT_EQ(second, "") << "a refused key stays refused";
}

TEST_F(GlobalShortcutsOnX, AKeyPartlyHeldElsewhereIsLeftAltogether) {
    // Another program holds only Alt+2 with Caps Lock: Alt+2 is reported, and its other variants are let go
    // rather than making the key depend on Caps Lock.
    auto other = X11Display::open();
    ASSERT_TRUE(other);
    const int two = XKeysymToKeycode(other->get(), XK_2);
    XGrabKey(other->get(), two, Mod1Mask | LockMask, other->root(), False, GrabModeAsync, GrabModeAsync);
    XSync(other->get(), False);

    test::TextField field(test::TextField::Toolkit::qt);
    std::string seen;
    auto shortcuts = take(seen);
    ASSERT_TRUE(shortcuts);
    EXPECT_EQ(shortcuts->unavailable(), "2");
    press({"key", "alt+2", "alt+1"});
    EXPECT_EQ(seen, "1 alt; ");
    EXPECT_EQ(field.text(), "2");
}

TEST_F(GlobalShortcutsOnX, APressMayCloseTheShortcuts) {
    std::string seen;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    shortcuts = GlobalShortcuts::open("12", [&](char key, ShortcutModifiers modifiers) {
        seen += describe(key, modifiers);
        shortcuts.reset();  // destroys the object that is delivering this very press
    });
    ASSERT_TRUE(shortcuts);
    press({"key", "alt+1", "alt+2"});
    EXPECT_EQ(seen, "1 alt; ");
    EXPECT_FALSE(shortcuts);
}

TEST_F(GlobalShortcutsOnX, ThePortNamesTheShortcutsItCannotTake) {
    std::vector<std::string> presses;
    auto onPress = [&](ShortcutPort::Press p) { presses.push_back(describe(p.key, p.modifiers)); };
    X11Shortcuts port;
    EXPECT_EQ(port.start(onPress), std::nullopt);
    EXPECT_EQ(port.start(onPress), std::nullopt) << "starting again replaces its own grabs";
    press({"key", "alt+2"});
    EXPECT_EQ(presses, std::vector<std::string>{"2 alt; "});

    X11Shortcuts other;
    EXPECT_EQ(
        other.start(onPress),
        "Alt+1 and Alt+2 are taken by another program, so the Polish and Prompt Engineer shortcuts are off.");
    port.stop();
    EXPECT_EQ(other.start(onPress), std::nullopt) << "stopped, the first one let them go";

    other.stop();
    auto holder = GlobalShortcuts::open("1", [](char, ShortcutModifiers) {});
    ASSERT_TRUE(holder);
    EXPECT_EQ(port.start(onPress), "Alt+1 is taken by another program, so the Polish shortcut is off.");
    presses.clear();
    press({"key", "alt+2"});
    EXPECT_EQ(presses, std::vector<std::string>{"2 alt; "}) << "what could be taken still works";
    port.stop();

    test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const auto problem = port.start(onPress);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rfind("The Alt+1 and Alt+2 shortcuts are off: ", 0), 0u) << *problem;
}

}  // namespace
}  // namespace duzuruz
