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

}  // namespace duzuruz
