/*
 * Opens the X connection named by DISPLAY, wraps a few Xlib lookups and implements X11ErrorTrap,
 * which turns protocol errors on one connection into a flag. Live traps form a chain through
 * outer_, headed by innermostTrap. The outermost trap installs the shared handler and later
 * restores the one it displaced. A recursive mutex held for each trap's whole life keeps traps on
 * other threads waiting while letting one thread nest them.
 */
#include "services/x11/X11Display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace duzuruz {

namespace {

// The handler is process-wide: traps on different threads take turns installing it.
std::recursive_mutex trapTurn;
X11ErrorTrap* innermostTrap = nullptr;
XErrorHandler handlerOutsideTraps = nullptr;

}  // namespace

struct X11ErrorTrapHandler {
    static int handle(Display* display, XErrorEvent* event) {
        // The error marks the innermost trap on its own display and goes no further. Errors on
        // other displays go to the handler that was in place before the first trap.
        for (X11ErrorTrap* trap = innermostTrap; trap; trap = trap->outer_) {
            if (trap->display_ == display) {
                trap->failed_ = true;
                return 0;
            }
        }
        return handlerOutsideTraps ? handlerOutsideTraps(display, event) : 0;
    }
};

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    trapTurn.lock();
    XSync(display_, False);
    outer_ = innermostTrap;
    if (!outer_) {
        handlerOutsideTraps = XSetErrorHandler(&X11ErrorTrapHandler::handle);
    }
    innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    // Syncing before unhooking delivers this trap's last errors while its handler is still
    // installed.
    XSync(display_, False);
    innermostTrap = outer_;
    if (!outer_) {
        XSetErrorHandler(handlerOutsideTraps);
    }
    trapTurn.unlock();
}

bool X11ErrorTrap::failed() {
    // Syncing first makes the errors of requests already sent arrive before the flag is read.
    XSync(display_, False);
    return failed_;
}

void X11Display::Closer::operator()(Display* display) const {
    XCloseDisplay(display);
}

std::optional<X11Display> X11Display::open(std::string* problem) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (problem) {
            *problem = "no X display (DISPLAY is not set)";
        }
        return std::nullopt;
    }
    Display* display = XOpenDisplay(name);
    if (!display) {
        if (problem) {
            *problem = std::string("cannot open the X display \"") + name + "\"";
        }
        return std::nullopt;
    }
    return X11Display(display);
}

unsigned long X11Display::root() const {
    return DefaultRootWindow(display_.get());
}

int X11Display::fd() const {
    return ConnectionNumber(display_.get());
}

unsigned long X11Display::atom(const char* name) const {
    return XInternAtom(display_.get(), name, False);
}

std::optional<int> X11Display::keycodeForKeyName(std::string_view keyName) const {
    XkbDescPtr xkb = XkbGetMap(display_.get(), 0, XkbUseCoreKbd);
    if (!xkb) {
        return std::nullopt;
    }
    std::optional<int> found;
    if (XkbGetNames(display_.get(), XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const char* name = xkb->names->keys[code].name;
            // XKB key names are four bytes with no guaranteed NUL, hence strnlen; "AB04" fills all
            // four. The first matching keycode from min to max wins.
            if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == keyName) {
                found = code;
                break;
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

}  // namespace duzuruz
