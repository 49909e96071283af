#include "services/x11/GlobalShortcuts.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace duzuruz {

namespace {

using ModifierMap = std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)>;

// The modifier bit that Num Lock sets on this server (usually Mod2); 0 when no key carries it.
unsigned findNumLockMask(Display* dpy) {
    const ModifierMap map(XGetModifierMapping(dpy), &XFreeModifiermap);
    if (!map) {
        return 0;
    }
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && XkbKeycodeToKeysym(dpy, code, 0, 0) == XK_Num_Lock) {
                const unsigned mask = 1u << modifier;
                // A layout that put Num Lock on Alt's or Caps Lock's bit would leave nothing to ignore.
                return mask == Mod1Mask || mask == LockMask ? 0 : mask;
            }
        }
    }
    return 0;
}

// The key that types `key` in the current layout; the digit row by its physical place where the layout
// has no such symbol at all.
int keycodeFor(const X11Display& display, char key) {
    const char name[2] = {key, '\0'};
    const KeySym symbol = XStringToKeysym(name);
    int code = symbol != NoSymbol ? XKeysymToKeycode(display.get(), symbol) : 0;
    if (code == 0 && key >= '0' && key <= '9') {
        const std::string place = key == '0' ? "AE10" : std::string("AE0") + key;
        code = display.keycodeForKeyName(place).value_or(0);
    }
    return code;
}

}  // namespace

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::open(std::string_view keys, PressHandler handler,
                                                       std::string* problem) {
    auto display = X11Display::open(problem);
    if (!display) {
        return nullptr;
    }
    const unsigned numLockMask = findNumLockMask(display->get());
    std::unique_ptr<GlobalShortcuts> shortcuts(
        new GlobalShortcuts(std::move(*display), numLockMask, std::move(handler)));
    for (const char key : keys) {
        if (!shortcuts->grab(key)) {
            shortcuts->unavailable_ += key;
        }
    }
    return shortcuts;
}

GlobalShortcuts::GlobalShortcuts(X11Display display, unsigned numLockMask, PressHandler handler)
    : display_(std::move(display)),
      numLockMask_(numLockMask),
      handler_(std::move(handler)),
      notifier_(std::make_unique<QSocketNotifier>(display_.fd(), QSocketNotifier::Read)) {
    rightAltKeycode_ = display_.keycodeForKeyName("RALT").value_or(0);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    // Replies read while grabbing may have queued events that the socket will not announce again. Later,
    // not now: the caller does not hold the object yet.
    QTimer::singleShot(0, notifier_.get(), [this] { drain(); });
}

GlobalShortcuts::~GlobalShortcuts() {
    *alive_ = false;
    for (const Grab& grab : grabs_) {
        ungrab(grab.keycode);
    }
}

std::vector<unsigned> GlobalShortcuts::modifierVariants() const {
    std::vector<unsigned> variants{Mod1Mask, Mod1Mask | LockMask};
    if (numLockMask_ != 0) {
        variants.push_back(Mod1Mask | numLockMask_);
        variants.push_back(Mod1Mask | LockMask | numLockMask_);
    }
    return variants;
}

bool GlobalShortcuts::grab(char key) {
    const int keycode = keycodeFor(display_, key);
    if (keycode == 0) {
        return false;
    }
    Display* dpy = display_.get();
    bool refused = false;
    {
        // Another client holding any variant refuses with BadAccess; the variants we did get would only
        // make the key behave differently with the lock keys, so they go too.
        X11ErrorTrap trap(dpy);
        for (const unsigned modifiers : modifierVariants()) {
            XGrabKey(dpy, keycode, modifiers, display_.root(), False, GrabModeAsync, GrabModeAsync);
        }
        refused = trap.failed();
    }
    if (refused) {
        ungrab(keycode);
        return false;
    }
    grabs_.push_back({key, keycode});
    return true;
}

void GlobalShortcuts::ungrab(int keycode) const {
    Display* dpy = display_.get();
    X11ErrorTrap trap(dpy);
    for (const unsigned modifiers : modifierVariants()) {
        XUngrabKey(dpy, keycode, modifiers, display_.root());
    }
}

bool GlobalShortcuts::isKeyDown(int keycode) const {
    if (keycode <= 0 || keycode > 255) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

void GlobalShortcuts::drain() {
    Display* dpy = display_.get();
    const std::shared_ptr<bool> alive = alive_;
    while (*alive && XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress) {
            continue;
        }
        // The press made the grab active: until the key is released the whole keyboard would come here,
        // also the keys the program itself sends to the focused application in answer (copy, paste).
        XUngrabKeyboard(dpy, event.xkey.time);
        XFlush(dpy);
        const auto grab = std::find_if(grabs_.begin(), grabs_.end(),
                                       [&](const Grab& g) { return g.keycode == int(event.xkey.keycode); });
        if (grab == grabs_.end() || !handler_) {
            continue;
        }
        const unsigned state = event.xkey.state;
        const ShortcutModifiers modifiers{
            .shift = (state & ShiftMask) != 0,
            .control = (state & ControlMask) != 0,
            .alt = (state & Mod1Mask) != 0,
            .super = (state & Mod4Mask) != 0,
            .capsLock = (state & LockMask) != 0,
            .numLock = numLockMask_ != 0 && (state & numLockMask_) != 0,
            .rightAlt = isKeyDown(rightAltKeycode_),
        };
        const PressHandler handler = handler_;  // outlives this object should the handler close it
        handler(grab->key, modifiers);
    }
}

}  // namespace duzuruz
