#pragma once

#include "core/rewrite/Transform.hpp"
#include "services/x11/X11Display.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace duzuruz {

// Alt+key shortcuts for the whole X desktop: passive grabs on the root window, so the focused application
// does not also act on the key. Caps Lock and Num Lock do not matter; Shift, Ctrl or Super held as well
// leave the key to the focused application. Presses are delivered on the thread that opened the shortcuts,
// which must run a Qt event loop. The grabs end with the object.
class GlobalShortcuts {
  public:
    // The key ('1', '2') and the modifiers held with it.
    using PressHandler = std::function<void(char key, ShortcutModifiers modifiers)>;

    // Takes Alt+key for each of `keys` (digits and lower-case letters). Absent when there is no X server,
    // `problem` then says why; keys that another program holds are listed by unavailable().
    static std::unique_ptr<GlobalShortcuts> open(std::string_view keys, PressHandler handler,
                                                 std::string* problem = nullptr);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // The requested keys that could not be taken, in the order asked for.
    const std::string& unavailable() const { return unavailable_; }

  private:
    struct Grab {
        char key;
        int keycode;
    };
    GlobalShortcuts(X11Display display, unsigned numLockMask, PressHandler handler);
    bool grab(char key);
    void ungrab(int keycode) const;
    std::vector<unsigned> modifierVariants() const;
    void drain();
    bool isKeyDown(int keycode) const;

    X11Display display_;
    unsigned numLockMask_;
    int rightAltKeycode_ = 0;  // 0 when the keyboard has none
    PressHandler handler_;
    std::vector<Grab> grabs_;
    std::string unavailable_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The handler may close the shortcuts, destroying this object in the middle of a batch.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace duzuruz
