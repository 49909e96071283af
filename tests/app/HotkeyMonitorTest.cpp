/*
 * Checks HotkeyMonitor in two ways. First, with no display and a device directory that is either
 * empty or holds a non-device file, startMonitoring must return a message that names the key and
 * an alternative, and leave the monitor stopped. Second, events fed straight to handle must reach
 * onStart and onCancel only while they match the current hotkey.
 */
#include "app/HotkeyMonitor.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

// Without an X server and without readable keyboards, the key cannot be watched: the user is told what to
// do instead of the key silently doing nothing.
TEST(HotkeyMonitor, SaysClearlyWhenTheKeyCannotBeWatched) {
    test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    test::TempDir noDevices;
    test::TempDir notDevices;
    // A file named event0 that is not a device, so this directory is not empty yet offers no
    // readable keyboard; its cases do not require the "no input devices" wording.
    test::writeFile(notDevices / "event0", "not a device");

    struct Case {
        Hotkey key;
        const test::TempDir* directory;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {Hotkey::fn, &noDevices, {"fn", "no input devices", "Right Alt"}},
        {Hotkey::fn, &notDevices, {"fn", "Right Alt"}},
        {Hotkey::rightOption, &noDevices, {"Right Alt", "DISPLAY is not set", "X11 session"}},
        {Hotkey::rightOption, &notDevices, {"Right Alt", "X11 session"}},
    };
    for (const auto& c : cases) {
        HotkeyMonitor monitor(c.key);
        monitor.setInputDeviceDirectory(c.directory->path());
        const auto problem = monitor.startMonitoring();
        ASSERT_TRUE(problem) << rawValue(c.key);
        for (const auto& word : c.mentions) {
            EXPECT_NE(problem->find(word), std::string::npos) << *problem;
        }
        EXPECT_FALSE(monitor.isMonitoring());
    }
}

TEST(HotkeyMonitor, PassesGesturesToItsCallbacks) {
    HotkeyMonitor monitor(Hotkey::rightOption);
    std::string calls;
    monitor.onStart = [&] { calls += "start "; };
    monitor.onCancel = [&] { calls += "cancel "; };
    const HotkeyGestures::TimePoint t0{};
    // With t0 as the clock's zero, a press and then a release 100 ms later must give "start " then
    // "cancel ". After setHotkey(Hotkey::fn), the Right Alt press at 2 s matches nothing and adds
    // no call.
    monitor.handle({Hotkey::rightOption, true, t0});
    monitor.handle({Hotkey::rightOption, false, t0 + std::chrono::milliseconds(100)});
    monitor.setHotkey(Hotkey::fn);
    monitor.handle({Hotkey::rightOption, true, t0 + std::chrono::seconds(2)});
    EXPECT_EQ(calls, "start cancel ");
}

}  // namespace
}  // namespace duzuruz
