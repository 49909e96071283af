#pragma once

#include "services/x11/X11Display.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

// A top-level window of another application, as the window manager reports it.
struct DesktopWindow {
    unsigned long id = 0;
    std::optional<int> pid;  // _NET_WM_PID; absent when the client does not set it
    std::string wmClass;     // WM_CLASS as "instance.class"

    bool operator==(const DesktopWindow&) const = default;
};

// The X11 desktop for delivery: the active window (EWMH), activating a window, the keyboard state and
// synthetic shortcuts through XTest. Main thread only.
class X11Desktop {
  public:
    static std::unique_ptr<X11Desktop> open(std::string* problem = nullptr);

    // _NET_ACTIVE_WINDOW; absent without a window manager or when nothing is active.
    std::optional<DesktopWindow> activeWindow() const;
    bool windowExists(unsigned long window) const;
    // Asks the window manager to activate the window; it happens asynchronously.
    void requestActivation(unsigned long window) const;

    // Whether any key that acts as a modifier (Shift, Ctrl, Alt, AltGr, Super…) is held down now.
    bool anyModifierHeld() const;

    bool canSendKeys() const { return hasXTest_; }
    enum class Key { v, c };
    // Ctrl+key, or Ctrl+Shift+key, pressed and released; announced to SyntheticKeys first. False when the
    // key cannot be typed in the current layout.
    bool sendShortcut(Key key, bool withShift) const;

    // Terminal emulators take their paste and copy shortcuts with Shift.
    static bool looksLikeTerminal(std::string_view wmClass);

  private:
    explicit X11Desktop(X11Display display);
    std::optional<int> keycodeFor(Key key) const;

    X11Display display_;
    bool hasXTest_ = false;
};

}  // namespace duzuruz
