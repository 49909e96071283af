#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duzuruz {

// An object in another application's accessibility tree. Only the accessibility thread touches it; the
// handle may be kept and dropped anywhere.
class AccessibleElement;

struct FocusedElement {
    std::shared_ptr<AccessibleElement> element;
    bool isTerminal = false;
    std::string toolkit;  // "gtk", "Qt", …
};

// The AT-SPI accessibility bus. Every call is a synchronous D-Bus round trip that a hung application can
// stall, so all of them run on one thread of its own (libatspi is not thread-safe) and each operation
// reports back on that thread; callers hand results on and keep their own deadline. The bus counts as
// usable only when it answers: without it every operation reports failure at once.
// Create it before the Qt application object (see the constructor).
class AccessibilityBus {
  public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;

    // Whether the accessibility bus answers now, so delivery straight into fields can work. Blocks for up
    // to a few seconds: ask off the interface thread.
    static bool isReachable();
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // The object with keyboard focus in the application with this process id, found by walking its tree:
    // focus events alone are not reliable. Without the id, only an active window of an application other
    // than this one is searched.
    void findFocusedElement(std::optional<int> pid, std::function<void(std::optional<FocusedElement>)> done);

    // Replaces the element's selection with `text`, or inserts it at the caret, and reads the text back to
    // confirm: a successful return from the toolkit proves nothing. Nothing is changed unless the call can
    // move `claim` from 0 (waiting) to 1 (started), so a caller that gave up (set it to 2) never sees a
    // late insertion.
    void insertText(std::shared_ptr<AccessibleElement> element, std::string text,
                    std::shared_ptr<std::atomic<int>> claim, std::function<void(bool)> done);

    void grabFocus(std::shared_ptr<AccessibleElement> element, std::function<void(bool)> done);

    // Whether the application with this process id answers on the bus within a short time; also true when
    // it is not on the bus, where nothing can be asked. A stopped or hung application does not answer:
    // keys sent to it would wait in its queue and act whenever it runs again.
    void applicationAnswers(int pid, std::function<void(bool)> done);

    // The selected text of the element, absent when nothing is selected or it has no text.
    void selectedText(std::shared_ptr<AccessibleElement> element,
                      std::function<void(std::optional<std::string>)> done);

    struct Worker;

  private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace duzuruz
