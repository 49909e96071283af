/*
 * Answers questions about the X desktop over its own X connection: which window is active, whether
 * a window still exists and whether a modifier key is down. It also asks the window manager to
 * activate a window and types Ctrl or Ctrl+Shift shortcuts through XTest. Window queries read EWMH
 * properties through cardinalProperty inside an X11ErrorTrap, so a window that vanishes between
 * calls gives an empty result. Every synthetic key event is announced to SyntheticKeys before any
 * of them is sent.
 */
#include "services/x11/X11Desktop.hpp"

#include "services/input/SyntheticKeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace duzuruz {

namespace {

// Reads one 32-bit-format property item (a window or a cardinal).
std::optional<unsigned long> cardinalProperty(Display* dpy, unsigned long window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads one 32-bit unit from offset 0 without deleting the property. The value is kept only
    // when the type matches, the format is 32 and the count is exactly one, so a missing or
    // differently typed property gives nullopt.
    if (XGetWindowProperty(dpy, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                           &data) != Success) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (data && actualType == type && format == 32 && count == 1) {
        value = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items back as longs
    }
    // Data can come back even when the checks above reject it, so it is freed whenever present.
    if (data) {
        XFree(data);
    }
    return value;
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::open(std::string* problem) {
    auto display = X11Display::open(problem);
    if (!display) {
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(*display)));
}

X11Desktop::X11Desktop(X11Display display) : display_(std::move(display)) {
    int event = 0, error = 0, major = 0, minor = 0;
    // Only the presence of XTest is kept; the event and error bases and the version are dropped.
    // Without XTest, sendShortcut returns false at once.
    hasXTest_ = XTestQueryExtension(display_.get(), &event, &error, &major, &minor);
}

// Queries about windows that may have gone meanwhile trap their errors, which must not end the program.
std::optional<DesktopWindow> X11Desktop::activeWindow() const {
    Display* dpy = display_.get();
    X11ErrorTrap trap(dpy);
    const auto active =
        cardinalProperty(dpy, display_.root(), display_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // windowExists opens a second trap while this one is live; the traps' recursive lock lets one
    // thread nest them. A stale _NET_ACTIVE_WINDOW that names a destroyed window ends here as
    // nullopt.
    if (!active || *active == None || !windowExists(*active)) {
        return std::nullopt;
    }
    DesktopWindow window;
    window.id = *active;
    if (const auto pid = cardinalProperty(dpy, *active, display_.atom("_NET_WM_PID"), XA_CARDINAL);
        pid && *pid > 0) {
        window.pid = static_cast<int>(*pid);
    }
    XClassHint hint{};
    if (XGetClassHint(dpy, *active, &hint)) {
        // Either part may be null: res_name "xterm" with res_class "XTerm" gives "xterm.XTerm",
        // and a null name gives ".XTerm".
        window.wmClass =
            std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return window;
}

bool X11Desktop::windowExists(unsigned long window) const {
    X11ErrorTrap trap(display_.get());
    XWindowAttributes attributes;
    return window != None && XGetWindowAttributes(display_.get(), window, &attributes) != 0;
}

void X11Desktop::requestActivation(unsigned long window) const {
    Display* dpy = display_.get();
    X11ErrorTrap trap(dpy);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = display_.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with the substructure masks, so the window manager receives the
    // request; the window field names the window to activate.
    XSendEvent(dpy, display_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool X11Desktop::anyModifierHeld() const {
    Display* dpy = display_.get();
    std::array<char, 32> keys{};
    XQueryKeymap(dpy, keys.data());
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) {
        return false;
    }
    bool held = false;
    // modifiermap holds 8 modifiers times max_keypermod keycodes, with 0 in unused slots.
    // XQueryKeymap sets one bit per keycode: keycode 37 is bit 37 % 8 = 5 of byte 37 / 8 = 4. The
    // loop stops at the first held key.
    for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
        const int code = map->modifiermap[i];
        held = code != 0 && (keys[static_cast<size_t>(code / 8)] & (1 << (code % 8))) != 0;
    }
    XFreeModifiermap(map);
    return held;
}

std::optional<int> X11Desktop::keycodeFor(Key key) const {
    const KeySym sym = key == Key::v ? XK_v : XK_c;
    if (const KeyCode code = XKeysymToKeycode(display_.get(), sym); code != 0) {
        return code;
    }
    // Layouts without Latin letters: the physical key where V or C sits on a US keyboard, which toolkits
    // match against their first layout for shortcuts.
    return display_.keycodeForKeyName(key == Key::v ? "AB04" : "AB03");
}

bool X11Desktop::sendShortcut(Key key, bool withShift) const {
    if (!hasXTest_) {
        return false;
    }
    Display* dpy = display_.get();
    const auto letter = keycodeFor(key);
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (!letter || control == 0 || (withShift && shift == 0)) {
        return false;
    }
    // Presses go Ctrl, then Shift, then the letter, and releases come in reverse. Ctrl+Shift+V
    // gives six events (Ctrl down, Shift down, V down, V up, Shift up, Ctrl up), and Ctrl+V gives
    // four.
    std::vector<std::pair<int, bool>> sequence;
    sequence.emplace_back(control, true);
    if (withShift) {
        sequence.emplace_back(shift, true);
    }
    sequence.emplace_back(*letter, true);
    sequence.emplace_back(*letter, false);
    if (withShift) {
        sequence.emplace_back(shift, false);
    }
    sequence.emplace_back(control, false);
    // All events are announced before the first one is sent.
    for (const auto& [code, press] : sequence) {
        SyntheticKeys::expect(code, press);
    }
    for (const auto& [code, press] : sequence) {
        XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), press ? True : False, CurrentTime);
    }
    // Flushes the fake events and waits for the server before returning true.
    XSync(dpy, False);
    return true;
}

bool X11Desktop::looksLikeTerminal(std::string_view wmClass) {
    // Matching is case-insensitive and by substring: "gnome-terminal-server.Gnome-terminal"
    // matches "terminal".
    std::string lower(wmClass);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 21> kTerminals = {
        "terminal", "xterm",       "rxvt",       "konsole", "alacritty",   "kitty",   "terminator",
        "tilix",    "st-256color", "foot",       "wezterm", "terminology", "guake",   "tilda",
        "yakuake",  "sakura",      "retro-term", "eterm",   "aterm",       "termite", "contour"};
    return std::any_of(kTerminals.begin(), kTerminals.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace duzuruz
