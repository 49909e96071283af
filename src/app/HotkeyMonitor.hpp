#pragma once

#include "core/hotkey/HotkeyGestures.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duzuruz {

class EvdevKeySource;
class XInputKeySource;

// Watches the dictation key anywhere on the desktop and turns its presses into the controller's start, stop,
// cancel and hands-free events, on the main thread. Right Alt is watched through the X server where there is
// one; fn, which X never sees, and everything without an X server go through the input devices.
class HotkeyMonitor {
  public:
    using Hotkey = duzuruz::Hotkey;

    explicit HotkeyMonitor(Hotkey hotkey);
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    // Read on every event. A key that needs another watcher takes effect with the next startMonitoring().
    Hotkey hotkey() const { return gestures_.hotkey; }
    void setHotkey(Hotkey key) { gestures_.hotkey = key; }

    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onCancel;
    std::function<void(bool)> onHandsFreeChange;

    bool isHandsFree() const { return gestures_.isHandsFree(); }

    // Replaces whatever watched before. Returns what to tell the user when the key cannot be watched.
    std::optional<std::string> startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const;

    // Where input devices are looked for (tests point it elsewhere).
    void setInputDeviceDirectory(std::filesystem::path directory) { inputDevices_ = std::move(directory); }

    // Feeds one key event as a watcher would; the watchers use it too.
    void handle(const HotkeyGestures::KeyEvent& event) { gestures_.handle(event); }

  private:
    HotkeyGestures gestures_;
    std::filesystem::path inputDevices_ = "/dev/input";
    std::unique_ptr<XInputKeySource> xinput_;
    std::unique_ptr<EvdevKeySource> evdev_;
};

}  // namespace duzuruz
