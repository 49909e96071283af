#pragma once

#include "services/x11/X11Desktop.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QObject;

namespace duzuruz {

class AccessibilityBus;
class AccessibleElement;
class Clipboard;

// Puts finished text where the user was typing: straight into the focused field through the accessibility
// bus (confirmed by reading it back), else by pasting into the reactivated window with the clipboard saved
// and restored, else by leaving it on the clipboard. Reports which one truly happened. Main thread only;
// every completion runs exactly once on the main thread.
class TextInserter {
  public:
    enum class Result { inserted, pasted, copied };
    static std::string_view name(Result result);

    // Where delivery goes, captured when recording starts.
    struct Target {
        DesktopWindow application;
        std::shared_ptr<AccessibleElement> focusedElement;  // absent without the accessibility bus or focus
        bool isTerminal = false;
    };

    static constexpr std::chrono::milliseconds activationDelay{180};
    static constexpr std::chrono::milliseconds restoreDelay{600};
    static constexpr std::chrono::milliseconds copyPollInterval{50};
    static constexpr int copyPolls = 10;
    // How long one accessibility request may take before delivery goes another way.
    static constexpr std::chrono::milliseconds accessibilityTimeout{2000};
    // How long a window manager may take to activate the target after the activation delay.
    static constexpr std::chrono::milliseconds activationGrace{600};
    // How long the user may keep a modifier held before a synthetic shortcut is given up.
    static constexpr std::chrono::milliseconds modifierReleaseWait{3000};

    // Any service may be missing (no X server, no accessibility bus); delivery then skips what needs it.
    struct Services {
        X11Desktop* desktop = nullptr;
        AccessibilityBus* accessibility = nullptr;
        Clipboard* clipboard = nullptr;
    };

    explicit TextInserter(Services services);
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    std::optional<DesktopWindow> frontmostApplication() const;

    // No target for no application or for this program itself; the focused element is looked up on the
    // accessibility thread.
    void captureTarget(std::optional<DesktopWindow> application,
                       std::function<void(std::optional<Target>)> completion);

    void insert(std::string text, std::optional<Target> target, std::function<void(Result)> completion);

    // Selected text, and whether it was copied with Ctrl+C (the clipboard then holds it) rather than read
    // through the accessibility bus (the clipboard untouched).
    struct Selection {
        std::string text;
        bool copied = false;
    };
    // The frontmost application's selected text: read through the accessibility bus where it answers, else
    // copied with Ctrl+C and picked up from the clipboard (which is not restored). Absent when nothing is
    // selected.
    void copySelection(std::function<void(std::optional<std::string>)> completion);
    // The same from a captured target: its focused element first; Ctrl+C only while its window is still
    // the active one (else absent: the key would reach another application).
    void copySelection(const Target& target, std::function<void(std::optional<Selection>)> completion);

  private:
    using Finish = std::function<void(Result)>;
    void pastePreservingClipboard(const std::string& text, const Target& target, Finish finish);
    void activateAndPaste(const std::string& text, const Target& target, Finish finish);
    void pasteWhenReady(const std::string& text, const Target& target, Finish finish);
    void copyOnly(const std::string& text);
    void copyWithShortcut(bool terminal, std::function<void(std::optional<std::string>)> completion);
    void copyFromTarget(const Target& target, std::function<void(std::optional<Selection>)> completion);
    bool isTerminated(const DesktopWindow& application) const;

    // Runs `step` on the main thread later, unless this inserter is gone by then.
    void later(std::chrono::milliseconds delay, std::function<void()> step);
    // Calls `then(true)` as soon as `condition` holds, or `then(false)` once `limit` has passed.
    void pollUntil(std::function<bool()> condition, std::chrono::milliseconds interval,
                   std::chrono::milliseconds limit, std::function<void(bool)> then);
    // Hands a call from the accessibility thread to the main thread.
    std::function<void(std::function<void()>)> toMainThread() const;

    Services services_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace duzuruz
