/*
 * Tests HotkeyGestures, which turns timed key down and up events into start, stop, cancel and
 * hands-free callbacks for one chosen hotkey. Recorder plays a compact script into handle and
 * appends each callback's name to one string, so a whole gesture compares as text. The cases fix
 * the timing rules: a press held 350 ms or more stops, a shorter one cancels, and a quick second
 * tap turns hands-free on. Other keys pressed during a press make a chord. Further tests cover
 * swapping the hotkey mid-press and leaving callbacks unset.
 */
#include "core/hotkey/HotkeyGestures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duzuruz {
namespace {

using std::chrono::milliseconds;

// One key event of a script: milliseconds since the start, which key ('R' Right Alt, 'F' fn, 'x' another
// key), and '+' for down or '-' for up, e.g. "0R+ 340R-".
struct Recorder {
    // The callbacks capture this, so a Recorder must stay where it was built; a copy's callbacks
    // would still write into the original's calls.
    explicit Recorder(Hotkey key) : gestures(key) {
        gestures.onStart = [this] { calls += "start "; };
        gestures.onStop = [this] { calls += "stop "; };
        gestures.onCancel = [this] { calls += "cancel "; };
        gestures.onHandsFreeChange = [this](bool on) { calls += on ? "handsFree(on) " : "handsFree(off) "; };
    }

    void play(const std::string& script) {
        size_t pos = 0;
        while (pos < script.size()) {
            size_t end = script.find(' ', pos);
            if (end == std::string::npos) {
                end = script.size();
            }
            const std::string token = script.substr(pos, end - pos);
            pos = end + 1;
            if (token.empty()) {
                continue;
            }
            // A token "340R-" splits from the end: the sign '-' (up), the key 'R', then 340 ms.
            // Any letter other than R or F gives an empty key, standing for an unrelated key. stoi
            // throws on a token that does not follow this format.
            const char sign = token.back();
            const char keyChar = token[token.size() - 2];
            const int ms = std::stoi(token.substr(0, token.size() - 2));
            std::optional<Hotkey> key;
            if (keyChar == 'R') {
                key = Hotkey::rightOption;
            } else if (keyChar == 'F') {
                key = Hotkey::fn;
            }
            // Script times are offsets from start, a fixed point 1000 s after the clock's zero.
            gestures.handle({key, sign == '+', start + milliseconds(ms)});
        }
    }

    HotkeyGestures gestures;
    std::string calls;
    HotkeyGestures::TimePoint start{std::chrono::seconds(1000)};
};

struct Case {
    const char* name;
    const char* script;
    const char* calls;
    bool handsFreeAfter = false;
};

TEST(HotkeyGestures, ScriptsOfPressesGiveTheRightCalls) {
    // Timing traced from the cases: releases 0.3 s or 0.5 s apart make a double tap, but 0.6 s
    // apart do not. Another key pressed while the hotkey is down cancels at once and spoils any
    // double tap. A key already held before the press is no chord.
    const Case cases[] = {
        {"hold", "0R+ 1200R-", "start stop "},
        {"hold of exactly the threshold", "0R+ 350R-", "start stop "},
        {"a press just short of a hold is a tap", "0R+ 340R-", "start cancel "},
        {"double tap goes hands-free", "0R+ 100R- 300R+ 400R-", "start cancel start handsFree(on) ", true},
        {"double tap at the edge of the window", "0R+ 100R- 500R+ 600R-", "start cancel start handsFree(on) ",
         true},
        {"taps whose releases are 0.6 s apart", "0R+ 100R- 600R+ 700R-", "start cancel start cancel "},
        {"next press ends hands-free, its release does nothing", "0R+ 100R- 300R+ 400R- 5000R+ 5100R-",
         "start cancel start handsFree(on) handsFree(off) stop "},
        {"a third quick tap stops the hands-free recording", "0R+ 100R- 300R+ 400R- 500R+ 600R-",
         "start cancel start handsFree(on) handsFree(off) stop "},
        {"a tap after a hold is a single tap", "0R+ 800R- 900R+ 1000R-", "start stop start cancel "},
        {"doubled downs start one recording", "0R+ 50R+ 100R+ 900R-", "start stop "},
        {"an up without a down does nothing", "0R-", ""},
        {"other keys alone do nothing", "0x+ 100x- 200F+ 300F-", ""},
        {"AltGr chord cancels at once", "0R+ 80x+ 120x- 900R-", "start cancel "},
        {"a chord cannot begin a double tap", "0R+ 50x+ 60x- 100R- 300R+ 400R-",
         "start cancel start cancel "},
        {"a chord cannot complete a double tap", "0R+ 100R- 300R+ 350x+ 360x- 400R-",
         "start cancel start cancel "},
        {"another key held before the press is no chord", "0x+ 10R+ 900R- 950x-", "start stop "},
        {"typing during hands-free does not stop it", "0R+ 100R- 300R+ 400R- 1000x+ 1100x-",
         "start cancel start handsFree(on) ", true},
    };
    for (const Case& c : cases) {
        // A fresh Recorder per case, so no hands-free or timing state carries over from one script
        // to the next.
        Recorder r(Hotkey::rightOption);
        r.play(c.script);
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.gestures.isHandsFree(), c.handsFreeAfter) << c.name;
    }
}

TEST(HotkeyGestures, OnlyTheChosenKeyCounts) {
    Recorder fn(Hotkey::fn);
    fn.play("0R+ 900R- 1000F+ 1900F-");
    EXPECT_EQ(fn.calls, "start stop ");
}

TEST(HotkeyGestures, ChangingTheKeyWhileHeldWaitsForTheNewKeysRelease) {
    Recorder r(Hotkey::rightOption);
    r.play("0R+");
    // The hotkey is switched while R is still down from the press at 0 ms.
    r.gestures.hotkey = Hotkey::fn;
    r.play("900R-");
    EXPECT_TRUE(r.gestures.keyIsDown()) << "the old key's release is no longer recognised";
    // The F release at 1000 ms ends the press. That is 1000 ms after it began, past 350, so it
    // counts as a hold and stops.
    r.play("1000F-");
    EXPECT_FALSE(r.gestures.keyIsDown());
    EXPECT_EQ(r.calls, "start stop ") << "the new key's up ends the press that began at 0";
}

TEST(HotkeyGestures, MissingCallbacksAreSkipped) {
    HotkeyGestures gestures(Hotkey::rightOption);
    const HotkeyGestures::TimePoint t0{};
    gestures.handle({Hotkey::rightOption, true, t0});
    gestures.handle({Hotkey::rightOption, false, t0 + milliseconds(100)});
    gestures.handle({Hotkey::rightOption, true, t0 + milliseconds(200)});
    gestures.handle({Hotkey::rightOption, false, t0 + milliseconds(300)});
    // With no callbacks set, handle still tracks state: releases at 100 and 300 ms are 200 ms
    // apart, which leaves hands-free on.
    EXPECT_TRUE(gestures.isHandsFree());
}

}  // namespace
}  // namespace duzuruz
