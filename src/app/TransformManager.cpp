#include "app/TransformManager.hpp"

#include "app/DebugTrace.hpp"
#include "app/SerialWorker.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/session/ResultRules.hpp"

#include <QPointer>

#include <exception>
#include <utility>

namespace duzuruz {

namespace {

constexpr std::string_view kUnavailable = "On-device model unavailable.";

}  // namespace

struct TransformManager::Run {
    Transform transform;
    DeliveryPort::Target target;
    SavedClipboard saved;  // the user's clipboard before the selection was copied

    std::string name() const { return std::string(transform.name); }
    void trace(std::string_view event) const {
        debugTrace::line("transform " + std::string(transform.id) + " " + std::string(event));
    }
};

TransformManager::TransformManager(DeliveryPort& delivery, SoundPort& sounds, const RewriteEngine& engine,
                                   ShortcutPort* shortcuts)
    : delivery_(delivery),
      sounds_(sounds),
      engine_(engine),
      shortcuts_(shortcuts),
      worker_(std::make_unique<SerialWorker>()) {}

TransformManager::~TransformManager() {
    stopMonitoring();
    // While the worker finishes a call this object still exists, so what it posts back is queued to a live
    // object and then dropped with it.
    worker_.reset();
}

std::optional<std::string> TransformManager::startMonitoring() {
    if (!shortcuts_) {
        return std::nullopt;
    }
    stopMonitoring();
    auto problem = shortcuts_->start([self = QPointer<TransformManager>(this)](ShortcutPort::Press press) {
        if (self) {
            self->handlePress(press);
        }
    });
    monitoring_ = true;  // what could be taken works even when some shortcut could not
    if (problem && onError) {
        onError(*problem);
    }
    return problem;
}

void TransformManager::stopMonitoring() {
    if (shortcuts_ && monitoring_) {
        shortcuts_->stop();
    }
    monitoring_ = false;
}

bool TransformManager::canStart() const {
    return !running_ && (!mayStart || mayStart());
}

void TransformManager::handlePress(const ShortcutPort::Press& press) {
    const Transform* transform = transformForKey(press.key, press.modifiers);
    if (!transform || !canStart() ||
        (press.modifiers.rightAlt && rightAltIsDictationKey && rightAltIsDictationKey())) {
        return;
    }
    // The application in front now is the one whose selection is meant; none when it is this program.
    delivery_.captureTarget(
        [self = QPointer<TransformManager>(this), transform](std::optional<DeliveryPort::Target> target) {
            if (self && target) {
                self->run(*transform, std::move(*target));
            }
        });
}

void TransformManager::run(const Transform& transform, DeliveryPort::Target target) {
    if (!canStart()) {
        return;
    }
    // Set before the availability check, which takes a while, so a press meanwhile is dropped too.
    running_ = true;
    auto current = std::make_shared<Run>(Run{transform, std::move(target), {}});
    current->trace("started");
    // Asking the model server whether it answers blocks.
    worker_->post([this, current, &engine = engine_] {
        std::optional<std::string> note;
        try {
            note = engine.availabilityNote();
        } catch (const std::exception& e) {
            note = e.what();
        } catch (...) {
            note = std::string();
        }
        postTo(this, [this, current, note = std::move(note)] {
            if (note) {
                fail(*current, note->empty() ? std::string(kUnavailable) : *note);
                return;
            }
            readSelection(current);
        });
    });
}

void TransformManager::readSelection(std::shared_ptr<Run> run) {
    status(run->name() + ": reading selection\u2026");
    run->saved = delivery_.saveClipboard();
    delivery_.copySelection(run->target, [self = QPointer<TransformManager>(this), delivery = &delivery_,
                                          run](std::optional<DeliveryPort::Selection> selection) {
        if (selection && selection->copied) {
            // Ctrl+C replaced the user's clipboard: put it back at once, whatever follows, even when this
            // manager is gone (the port calling back is still there). Read through the accessibility bus,
            // the clipboard was never touched and stays the user's own.
            delivery->restoreClipboard(run->saved);
            // Its field showed no selection to the accessibility bus, so an insertion there would land at
            // the caret beside the old text: the answer is pasted over the selection instead.
            run->target.focusedElement.reset();
        }
        if (!self) {
            return;
        }
        if (!selection || ResultRules::isBlank(selection->text)) {
            self->fail(*run,
                       "Select some text first, then press " + std::string(run->transform.keyLabel) + ".");
            return;
        }
        self->rewrite(run, std::move(selection->text));
    });
}

void TransformManager::rewrite(std::shared_ptr<Run> run, std::string selection) {
    status(run->name() + ": rewriting\u2026");
    worker_->post([this, run, selection = std::move(selection), &engine = engine_] {
        std::optional<std::string> answer;
        std::string problem;
        try {
            answer = engine.rewrite(selection, run->transform.instructions);
        } catch (const std::exception& e) {
            problem = e.what();
        } catch (...) {
            problem = "unknown error";
        }
        postTo(this, [this, run, answer = std::move(answer), problem = std::move(problem)] {
            if (!answer) {
                fail(*run, run->name() + " failed: " + problem);
            } else if (answer->empty()) {
                fail(*run, run->name() + " failed: Model returned empty text");
            } else {
                deliver(run, *answer);
            }
        });
    });
}

void TransformManager::deliver(std::shared_ptr<Run> run, std::string answer) {
    delivery_.insert(
        std::move(answer), run->target,
        [self = QPointer<TransformManager>(this), run](TextInserter::Result result) {
            if (!self) {
                return;
            }
            if (result == TextInserter::Result::copied) {
                // Left on the clipboard is not a replaced selection: the user has to know.
                if (self->onError) {
                    self->onError(run->name() + ": no text field took the answer; it is on the clipboard.");
                }
                self->sounds_.play(SystemSound::basso);
            } else {
                self->sounds_.play(SystemSound::tink);
            }
            self->finish(*run, TextInserter::name(result));
        });
}

void TransformManager::fail(const Run& run, const std::string& error) {
    if (onError) {
        onError(error);
    }
    sounds_.play(SystemSound::basso);
    finish(run, "failed");
}

void TransformManager::finish(const Run& run, std::string_view outcome) {
    run.trace(outcome);
    running_ = false;
    status(std::nullopt);
}

void TransformManager::status(std::optional<std::string> text) {
    if (onStatus) {
        onStatus(std::move(text));
    }
}

}  // namespace duzuruz
