/*
 * Picks and owns the watcher that feeds key events to the gesture logic, and turns its failures
 * into advice for the user. startMonitoring drops any earlier watcher, tries the X source for
 * Right Alt, then the input-device source for either key; the first that opens is kept and
 * delivers through handle(). The gestures' callbacks forward to the public ones.
 */
#include "app/HotkeyMonitor.hpp"

#include "core/Log.hpp"
#include "services/input/EvdevKeySource.hpp"
#include "services/input/XInputKeySource.hpp"

namespace duzuruz {

namespace {

constexpr const char* kJoinInputGroup =
    "join the \"input\" group (sudo usermod -aG input $USER, then log out and in again)";

// Maps why the input devices failed to a message about fn; keyNotReported and none both fall
// through to the generic text after the switch.
std::string fnProblem(EvdevKeySource::Problem problem) {
    switch (problem) {
        case EvdevKeySource::Problem::noPermission:
            return std::string(
                       "The fn key can only be watched through the input devices, which this user "
                       "may not read. To use fn, ") +
                   kJoinInputGroup + "; or choose Right Alt as the dictation key.";
        case EvdevKeySource::Problem::noDevices:
            return "The fn key cannot be watched: no input devices were found. Choose Right Alt as the "
                   "dictation key.";
        case EvdevKeySource::Problem::keyNotReported:
        case EvdevKeySource::Problem::none:
            break;
    }
    return "No keyboard here reports its fn key to the system, so it cannot be the dictation key. Choose "
           "Right Alt instead.";
}

// Joins the X server's reason with the input-device failure, since Right Alt reaches this text
// only after both watchers failed to open.
std::string rightAltProblem(const std::string& xProblem, EvdevKeySource::Problem problem) {
    std::string text = "Right Alt cannot be watched: " + xProblem;
    switch (problem) {
        case EvdevKeySource::Problem::noPermission:
            return text + ", and this user may not read the input devices. Run in an X11 session, or " +
                   kJoinInputGroup + ".";
        case EvdevKeySource::Problem::noDevices:
            return text + ", and no input devices were found. Run in an X11 session.";
        case EvdevKeySource::Problem::keyNotReported:
        case EvdevKeySource::Problem::none:
            break;
    }
    return text + ", and no keyboard reports a Right Alt key. Run in an X11 session.";
}

}  // namespace

HotkeyMonitor::HotkeyMonitor(Hotkey hotkey) : gestures_(hotkey) {
    // Each callback looks up its public counterpart when it fires, so handlers set after
    // construction still take effect and an unset one is skipped.
    gestures_.onStart = [this] {
        if (onStart) {
            onStart();
        }
    };
    gestures_.onStop = [this] {
        if (onStop) {
            onStop();
        }
    };
    gestures_.onCancel = [this] {
        if (onCancel) {
            onCancel();
        }
    };
    gestures_.onHandsFreeChange = [this](bool on) {
        if (onHandsFreeChange) {
            onHandsFreeChange(on);
        }
    };
}

HotkeyMonitor::~HotkeyMonitor() = default;

std::optional<std::string> HotkeyMonitor::startMonitoring() {
    // Stopping first keeps at most one watcher alive, and both pointers are empty before either
    // source is opened.
    stopMonitoring();
    auto deliver = [this](const HotkeyGestures::KeyEvent& event) { handle(event); };
    std::string xProblem;
    if (hotkey() == Hotkey::rightOption) {
        // xProblem receives the X source's reason and is used only if the input devices fail as
        // well.
        xinput_ = XInputKeySource::open(deliver, &xProblem);
        if (xinput_) {
            return std::nullopt;
        }
    }
    auto opened = EvdevKeySource::open(hotkey(), deliver, inputDevices_);
    if (opened.source) {
        evdev_ = std::move(opened.source);
        return std::nullopt;
    }
    // Reached only when no watcher opened; the message is logged and returned, and isMonitoring()
    // stays false.
    std::string problem =
        hotkey() == Hotkey::fn ? fnProblem(opened.problem) : rightAltProblem(xProblem, opened.problem);
    log::info("Vadavuv Kivo hotkey monitor: " + problem);
    return problem;
}

void HotkeyMonitor::stopMonitoring() {
    xinput_.reset();
    evdev_.reset();
}

bool HotkeyMonitor::isMonitoring() const {
    return xinput_ || evdev_;
}

}  // namespace duzuruz
