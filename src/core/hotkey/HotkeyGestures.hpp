#pragma once

#include "core/settings/Hotkey.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace duzuruz {

// Turns presses and releases of the dictation key into start, stop, cancel and hands-free events: a hold
// (at least tapThreshold) records while held, a single tap cancels, a second tap whose release comes within
// doubleTapWindow of the first tap's release keeps recording hands-free until the next press. Time is an
// input, so the logic runs without a clock.
class HotkeyGestures {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr std::chrono::milliseconds tapThreshold{350};
    static constexpr std::chrono::milliseconds doubleTapWindow{500};

    struct KeyEvent {
        std::optional<Hotkey> key;  // which dictation-capable key; absent for any other key
        bool down = false;
        TimePoint at;
    };

    explicit HotkeyGestures(Hotkey key) : hotkey(key) {}

    // The watched key, read on every event: a change applies from the next event on.
    Hotkey hotkey;

    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onCancel;
    std::function<void(bool)> onHandsFreeChange;

    void handle(const KeyEvent& event);

    bool isHandsFree() const { return isHandsFree_; }
    bool keyIsDown() const { return keyIsDown_; }

  private:
    void keyDown(TimePoint now);
    void keyUp(TimePoint now);
    void otherKeyDown();

    bool isHandsFree_ = false;
    bool keyIsDown_ = false;
    std::optional<TimePoint> pressStartedAt_;
    std::optional<TimePoint> lastTapEndedAt_;
};

}  // namespace duzuruz
