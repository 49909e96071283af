#include "core/hotkey/HotkeyGestures.hpp"

namespace duzuruz {

namespace {
void call(const std::function<void()>& callback) {
    if (callback) {
        callback();
    }
}
}  // namespace

void HotkeyGestures::handle(const KeyEvent& event) {
    if (event.key != hotkey) {
        if (event.down) {
            otherKeyDown();
        }
        return;
    }
    if (event.down) {
        if (!keyIsDown_) {  // auto-repeat and doubled downs start nothing
            keyIsDown_ = true;
            keyDown(event.at);
        }
    } else if (keyIsDown_) {
        keyIsDown_ = false;
        keyUp(event.at);
    }
}

void HotkeyGestures::keyDown(TimePoint now) {
    if (!isHandsFree_) {
        pressStartedAt_ = now;
        call(onStart);
        return;
    }
    isHandsFree_ = false;
    if (onHandsFreeChange) {
        onHandsFreeChange(false);
    }
    call(onStop);
    // With no press start left, the release of this press does nothing.
    pressStartedAt_.reset();
    lastTapEndedAt_.reset();
}

void HotkeyGestures::keyUp(TimePoint now) {
    if (!pressStartedAt_) {
        return;
    }
    const TimePoint start = *pressStartedAt_;
    pressStartedAt_.reset();
    if (now - start >= tapThreshold) {
        lastTapEndedAt_.reset();
        call(onStop);
        return;
    }
    if (lastTapEndedAt_ && now - *lastTapEndedAt_ <= doubleTapWindow) {
        lastTapEndedAt_.reset();
        isHandsFree_ = true;
        if (onHandsFreeChange) {
            onHandsFreeChange(true);
        }
        return;  // the recording this press started goes on
    }
    lastTapEndedAt_ = now;
    call(onCancel);
}

// Right Alt is AltGr in many layouts: another key pressed while it is held types a character, so the press
// was no dictation. It ends as a cancelled tap that cannot begin or complete a double tap.
void HotkeyGestures::otherKeyDown() {
    if (!keyIsDown_ || !pressStartedAt_) {
        return;
    }
    pressStartedAt_.reset();
    lastTapEndedAt_.reset();
    call(onCancel);
}

}  // namespace duzuruz
