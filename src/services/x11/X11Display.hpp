#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

using Display = struct _XDisplay;

namespace duzuruz {

// One connection to the X server named by $DISPLAY. Xlib connections are not shared between threads here:
// each user opens its own.
class X11Display {
  public:
    // Absent when $DISPLAY is unset or the server refuses; `problem` then says why.
    static std::optional<X11Display> open(std::string* problem = nullptr);

    Display* get() const { return display_.get(); }
    unsigned long root() const;
    int fd() const;
    unsigned long atom(const char* name) const;

    // The keycode of a physical key by its XKB name ("RALT", "AB04"), whatever the layout puts on it.
    std::optional<int> keycodeForKeyName(std::string_view keyName) const;

  private:
    struct Closer {
        void operator()(Display* display) const;
    };
    explicit X11Display(Display* display) : display_(display) {}
    std::unique_ptr<Display, Closer> display_;
};

// Catches the X protocol errors of one connection's requests made during its life, which would otherwise
// go to the process-wide handler (Xlib's default one ends the program). Errors on other connections still
// reach that handler. Syncs on construction, so earlier requests are not counted, and on destruction.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Whether any request made so far in this trap's life failed.
    bool failed();

  private:
    friend struct X11ErrorTrapHandler;
    Display* display_;
    X11ErrorTrap* outer_ = nullptr;
    bool failed_ = false;
};

}  // namespace duzuruz
