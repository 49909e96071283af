/*
 * Delivers finished text and reads selected text through chains of asynchronous steps on the main
 * thread. insert tries the accessibility bus first; otherwise pastePreservingClipboard checks that
 * the target application answers, activateAndPaste raises its window and waits until it is active,
 * and pasteWhenReady waits for held modifiers to be released before sending Ctrl+V. A step that
 * cannot go on leaves the text on the clipboard. Each request to the accessibility bus races a
 * timer of accessibilityTimeout, and a shared flag lets only the first of the two continue. Bus
 * answers reach the main thread through toMainThread and timers hang off context_, so neither runs
 * after the inserter is destroyed.
 */
#include "app/TextInserter.hpp"

#include "core/Log.hpp"
#include "services/accessibility/AccessibilityBus.hpp"
#include "services/clipboard/Clipboard.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace duzuruz {

namespace {

// Step for activation and modifier polling: with activationGrace of 600 ms, pollUntil checks at 0,
// 20, … 600 ms, which is 31 checks.
constexpr std::chrono::milliseconds kPollInterval{20};

// Only the first call reaches `completion`. The flag is shared by every copy of the returned
// function, so when one Finish is copied into the bus answer, the timeout and the fallback, any
// later call is dropped.
std::function<void(TextInserter::Result)> once(std::function<void(TextInserter::Result)> completion) {
    auto done = std::make_shared<bool>(false);
    return [done, completion = std::move(completion)](TextInserter::Result result) {
        if (!*done) {
            *done = true;
            completion(result);
        }
    };
}

}  // namespace

// The return after the switch covers a value outside the three enumerators.
std::string_view TextInserter::name(Result result) {
    switch (result) {
        case Result::inserted:
            return "inserted";
        case Result::pasted:
            return "pasted";
        case Result::copied:
            return "copied";
    }
    return "copied";
}

// context_ is a bare QObject that serves only as the context of the timers started by later().
TextInserter::TextInserter(Services services) : services_(services), context_(std::make_unique<QObject>()) {}

// Queued steps from toMainThread check this flag, so a bus answer that arrives after destruction
// runs nothing; pending timers go with context_.
TextInserter::~TextInserter() {
    *alive_ = false;
}

// Only a weak pointer to alive_ is captured, so the returned function may outlive the inserter.
// Each step is queued to the application object and runs there only while the inserter still
// exists.
std::function<void(std::function<void()>)> TextInserter::toMainThread() const {
    std::weak_ptr<bool> alive = alive_;
    return [alive](std::function<void()> step) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, step = std::move(step)] {
                if (auto a = alive.lock(); a && *a) {
                    step();
                }
            },
            Qt::QueuedConnection);
    };
}

// With context_ as the timer's context, Qt drops the timer when context_ is destroyed, so `step`
// never sees a dead inserter.
void TextInserter::later(std::chrono::milliseconds delay, std::function<void()> step) {
    QTimer::singleShot(delay, context_.get(), std::move(step));
}

// The condition is checked at once, then after every interval, with limit lowered by interval each
// time. With interval 20 and limit 60, the checks come at 0, 20, 40 and 60 ms, and a fourth
// failure gives then(false). A limit of zero or less gives a single check.
void TextInserter::pollUntil(std::function<bool()> condition, std::chrono::milliseconds interval,
                             std::chrono::milliseconds limit, std::function<void(bool)> then) {
    if (condition()) {
        then(true);
        return;
    }
    if (limit <= std::chrono::milliseconds::zero()) {
        then(false);
        return;
    }
    later(interval, [this, condition = std::move(condition), interval, limit, then = std::move(then)] {
        pollUntil(condition, interval, limit - interval, then);
    });
}

// Without a desktop service there is no frontmost window.
std::optional<DesktopWindow> TextInserter::frontmostApplication() const {
    return services_.desktop ? services_.desktop->activeWindow() : std::nullopt;
}

// Signal 0 only probes the process, and ESRCH means it no longer exists; other errors, such as
// EPERM, do not count as gone. A missing window, or no desktop to ask, also counts as terminated.
bool TextInserter::isTerminated(const DesktopWindow& application) const {
    if (application.pid && ::kill(*application.pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    return !services_.desktop || !services_.desktop->windowExists(application.id);
}

void TextInserter::captureTarget(std::optional<DesktopWindow> application,
                                 std::function<void(std::optional<Target>)> completion) {
    // Text is never delivered into this program itself.
    if (!application || application->pid == static_cast<int>(::getpid())) {
        completion(std::nullopt);
        return;
    }
    // The terminal guess from the window class comes first; the bus's answer may later set
    // isTerminal but never clear it.
    Target target{*application, nullptr, X11Desktop::looksLikeTerminal(application->wmClass)};
    if (!services_.accessibility) {
        completion(target);
        return;
    }
    // State shared by the bus answer and the timeout. Both run on the main thread, so a plain bool
    // is enough to let the first one complete and make the other return.
    struct Pending {
        Target target;
        std::function<void(std::optional<Target>)> completion;
        bool decided = false;
    };
    auto pending = std::make_shared<Pending>(Pending{target, std::move(completion)});
    // The lookup runs on the accessibility thread; its answer is hopped to the main thread before
    // touching `pending`.
    services_.accessibility->findFocusedElement(
        application->pid, [pending, hop = toMainThread()](std::optional<FocusedElement> found) {
            hop([pending, found = std::move(found)] {
                if (pending->decided) {
                    return;
                }
                pending->decided = true;
                if (found) {
                    pending->target.focusedElement = found->element;
                    pending->target.isTerminal = pending->target.isTerminal || found->isTerminal;
                }
                pending->completion(pending->target);
            });
        });
    // When the bus is slow, the target is completed without a focused element, and the late answer
    // then finds `decided` set.
    later(accessibilityTimeout, [pending] {
        if (!pending->decided) {
            pending->decided = true;
            log::info("Vadavuv Kivo accessibility bus did not answer in time; no focused element");
            pending->completion(pending->target);
        }
    });
}

void TextInserter::insert(std::string text, std::optional<Target> target,
                          std::function<void(Result)> completion) {
    // Every later path shares this one wrapper, so a fallback that runs late cannot report a
    // second result.
    Finish finish = once(std::move(completion));
    // A target whose process or window is gone gets the text on the clipboard only.
    if (!target || isTerminated(target->application)) {
        copyOnly(text);
        finish(Result::copied);
        return;
    }
    if (!target->focusedElement || !services_.accessibility) {
        pastePreservingClipboard(text, *target, finish);
        return;
    }
    // The insertion may still be running when the deadline passes; only one of the two may go on.
    auto claim = std::make_shared<std::atomic<int>>(0);
    // `decided` orders the two racers on the main thread, while `claim` is shared with the bus
    // thread. The timeout falls back only if it can move `claim` from 0 to 2; any other value
    // leaves the outcome to the bus's answer.
    auto decided = std::make_shared<bool>(false);
    // `text` and `*target` are copied in because the fallback can run after this call has
    // returned.
    auto fallBack = [this, text, target = *target, finish] {
        pastePreservingClipboard(text, target, finish);
    };
    services_.accessibility->insertText(target->focusedElement, text, claim,
                                        [decided, finish, fallBack, hop = toMainThread()](bool inserted) {
                                            hop([decided, finish, fallBack, inserted] {
                                                if (*decided) {
                                                    return;
                                                }
                                                *decided = true;
                                                // A failed insertion is not final: the text is
                                                // pasted instead.
                                                if (inserted) {
                                                    finish(Result::inserted);
                                                } else {
                                                    fallBack();
                                                }
                                            });
                                        });
    later(accessibilityTimeout, [decided, claim, fallBack] {
        int waiting = 0;
        // `waiting` starts at 0. If `claim` still holds 0, it becomes 2 and the fallback runs;
        // otherwise `waiting` receives the current value and nothing happens.
        if (!*decided && claim->compare_exchange_strong(waiting, 2)) {
            *decided = true;
            log::info("Vadavuv Kivo accessibility bus did not answer in time; pasting instead");
            fallBack();
        }
    });
}

// Without a clipboard service nothing is stored.
void TextInserter::copyOnly(const std::string& text) {
    if (services_.clipboard) {
        services_.clipboard->setText(text);
    }
}

void TextInserter::pastePreservingClipboard(const std::string& text, const Target& target, Finish finish) {
    X11Desktop* desktop = services_.desktop;
    // Pasting needs synthetic keys and a clipboard; without either, the text is only copied.
    if (!desktop || !desktop->canSendKeys() || !services_.clipboard) {
        copyOnly(text);
        finish(Result::copied);
        return;
    }
    // Without the bus or a process id, the application cannot be asked whether it answers, so
    // pasting goes ahead unchecked.
    if (!services_.accessibility || !target.application.pid) {
        activateAndPaste(text, target, finish);
        return;
    }
    // Keys sent to an application that does not answer would wait in its queue and paste whatever the
    // clipboard holds whenever it runs again, long after the text was reported as only copied.
    auto decided = std::make_shared<bool>(false);
    // The first of the answer and the timeout decides; the timeout calls go(false), so an
    // application that takes longer than accessibilityTimeout counts as not answering.
    auto go = [this, decided, text, target, finish](bool answers) {
        if (*decided) {
            return;
        }
        *decided = true;
        if (!answers) {
            log::info(
                "Vadavuv Kivo: the target application does not answer; the text is left on the clipboard");
            copyOnly(text);
            finish(Result::copied);
            return;
        }
        activateAndPaste(text, target, finish);
    };
    services_.accessibility->applicationAnswers(
        *target.application.pid,
        [go, hop = toMainThread()](bool answers) { hop([go, answers] { go(answers); }); });
    later(accessibilityTimeout, [go] { go(false); });
}

// After asking for activation, this waits activationDelay (180 ms), then polls every 20 ms for up
// to activationGrace (600 ms) until the target is the active window, about 780 ms at most.
void TextInserter::activateAndPaste(const std::string& text, const Target& target, Finish finish) {
    X11Desktop* desktop = services_.desktop;
    desktop->requestActivation(target.application.id);
    later(activationDelay, [this, text, target, finish, desktop] {
        const unsigned long window = target.application.id;
        pollUntil(
            [desktop, window] {
                const auto active = desktop->activeWindow();
                return active && active->id == window;
            },
            kPollInterval, activationGrace,
            [this, text, target, finish](bool active) {
                if (!active) {
                    // Pasting now would type into whatever else is in front.
                    log::info("Vadavuv Kivo could not bring the target window to the front");
                    copyOnly(text);
                    finish(Result::copied);
                    return;
                }
                // Without a focused element there is no field to refocus, so pasting goes straight
                // into the window.
                if (!target.focusedElement || !services_.accessibility) {
                    pasteWhenReady(text, target, finish);
                    return;
                }
                // The result of grabFocus is ignored: whether focus is taken, refused or times
                // out, the paste follows, and `decided` keeps it to a single paste.
                auto decided = std::make_shared<bool>(false);
                auto go = [this, decided, text, target, finish] {
                    if (!*decided) {
                        *decided = true;
                        pasteWhenReady(text, target, finish);
                    }
                };
                services_.accessibility->grabFocus(target.focusedElement,
                                                   [go, hop = toMainThread()](bool) { hop(go); });
                later(accessibilityTimeout, go);
            });
    });
}

// Modifiers are polled every 20 ms for up to modifierReleaseWait (3000 ms).
void TextInserter::pasteWhenReady(const std::string& text, const Target& target, Finish finish) {
    // A modifier still held (the dictation key itself, often) would turn Ctrl+V into another shortcut.
    pollUntil(
        [desktop = services_.desktop] { return !desktop->anyModifierHeld(); }, kPollInterval,
        modifierReleaseWait,
        [this, text, target, finish](bool released) {
            Clipboard* clipboard = services_.clipboard;
            if (!released) {
                log::info("Vadavuv Kivo: a modifier key stayed held; the text is left on the clipboard");
                copyOnly(text);
                finish(Result::copied);
                return;
            }
            // The user's clipboard is saved before it is replaced; `noted` is the change count
            // that belongs to our own text.
            const SavedClipboard saved = clipboard->save();
            const auto noted = clipboard->setText(text);
            // When the shortcut cannot be sent, the text stays on the clipboard and the saved
            // content is not restored.
            if (!services_.desktop->sendShortcut(X11Desktop::Key::v, target.isTerminal)) {
                finish(Result::copied);
                return;
            }
            // After restoreDelay (600 ms): if the count has moved, newer content stays and the
            // result is pasted; if nothing fetched the text, it stays and the result is copied;
            // otherwise the saved clipboard comes back and the result is pasted.
            later(restoreDelay, [clipboard, saved, noted, finish] {
                if (clipboard->changeCount() != noted) {
                    finish(Result::pasted);  // someone else's newer content stays
                    return;
                }
                if (clipboard->textFetches() == 0) {
                    // Nobody took the text, so nothing was pasted: keep it for the user.
                    log::info("Vadavuv Kivo: the paste was not taken; the text stays on the clipboard");
                    finish(Result::copied);
                    return;
                }
                clipboard->restore(saved);
                finish(Result::pasted);
            });
        });
}

namespace {

// Text that Ctrl+C put on the clipboard, as a selection.
std::optional<TextInserter::Selection> copied(std::optional<std::string> text) {
    // `copied` marks that the clipboard now holds the selection, so callers know it was
    // overwritten.
    std::optional<TextInserter::Selection> selection;
    if (text) {
        selection.emplace();
        selection->text = std::move(*text);
        selection->copied = true;
    }
    return selection;
}

}  // namespace

// This overload keeps only the text and drops the `copied` flag.
void TextInserter::copySelection(std::function<void(std::optional<std::string>)> completion) {
    const auto application = frontmostApplication();
    auto textOnly = [completion = std::move(completion)](std::optional<Selection> selection) {
        std::optional<std::string> text;
        if (selection) {
            text = std::move(selection->text);
        }
        completion(std::move(text));
    };
    // Without the bus or a frontmost window, Ctrl+C is sent at once; the terminal flag from the
    // window class is passed on to sendShortcut.
    if (!services_.accessibility || !application) {
        const bool terminal = application && X11Desktop::looksLikeTerminal(application->wmClass);
        copyWithShortcut(terminal,
                         [textOnly](std::optional<std::string> text) { textOnly(copied(std::move(text))); });
        return;
    }
    // No target means there is no window, or the frontmost one is this program, so no text is
    // reported.
    captureTarget(application, [this, textOnly](std::optional<Target> target) {
        if (!target) {
            textOnly(std::nullopt);
            return;
        }
        copyFromTarget(*target, textOnly);
    });
}

void TextInserter::copySelection(const Target& target,
                                 std::function<void(std::optional<Selection>)> completion) {
    copyFromTarget(target, std::move(completion));
}

// The focused element is read through the bus first. A missing answer, or a timeout, falls back to
// Ctrl+C, and only while the captured window is still in front.
void TextInserter::copyFromTarget(const Target& target,
                                  std::function<void(std::optional<Selection>)> completion) {
    const unsigned long window = target.application.id;
    auto byShortcut = [this, window,
                       terminal = target.isTerminal](std::function<void(std::optional<Selection>)> done) {
        const auto front = frontmostApplication();
        if (!front || front->id != window) {
            done(std::nullopt);  // Ctrl+C would copy from whatever is in front now
            return;
        }
        copyWithShortcut(terminal,
                         [done](std::optional<std::string> text) { done(copied(std::move(text))); });
    };
    if (!services_.accessibility || !target.focusedElement) {
        byShortcut(std::move(completion));
        return;
    }
    auto decided = std::make_shared<bool>(false);
    // The first of the bus answer and the timeout decides. Text read this way leaves `copied`
    // false because the clipboard was not touched.
    auto decide = [decided, completion, byShortcut](const std::optional<std::string>& selected) {
        if (*decided) {
            return;
        }
        *decided = true;
        if (!selected) {
            byShortcut(completion);
            return;
        }
        Selection read;
        read.text = *selected;
        completion(std::move(read));
    };
    services_.accessibility->selectedText(
        target.focusedElement, [decide, hop = toMainThread()](std::optional<std::string> selected) {
            hop([decide, selected = std::move(selected)] { decide(selected); });
        });
    later(accessibilityTimeout, [decide] { decide(std::nullopt); });
}

// The change count is noted before Ctrl+C is sent, once modifiers are released. The clipboard then
// counts as filled only when that count moves, and it is not restored.
void TextInserter::copyWithShortcut(bool terminal,
                                    std::function<void(std::optional<std::string>)> completion) {
    X11Desktop* desktop = services_.desktop;
    Clipboard* clipboard = services_.clipboard;
    if (!desktop || !desktop->canSendKeys() || !clipboard) {
        completion(std::nullopt);
        return;
    }
    pollUntil([desktop] { return !desktop->anyModifierHeld(); }, kPollInterval, modifierReleaseWait,
              [this, desktop, clipboard, terminal, completion](bool released) {
                  const auto noted = clipboard->changeCount();
                  if (!released || !desktop->sendShortcut(X11Desktop::Key::c, terminal)) {
                      completion(std::nullopt);
                      return;
                  }
                  auto polls = std::make_shared<int>(0);
                  pollUntil(
                      [clipboard, noted, polls] { return ++*polls > 1 && clipboard->changeCount() != noted; },
                      copyPollInterval, copyPollInterval * copyPolls,
                      [clipboard, completion](bool changed) {
                          // Without a change, nothing was copied, so no text is reported even if
                          // the clipboard holds older text.
                          completion(changed ? clipboard->text() : std::nullopt);
                      });
              });
}

}  // namespace duzuruz
