#pragma once

#include "app/DictationPorts.hpp"
#include "core/rewrite/Transform.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

class RewriteEngine;
class SerialWorker;

// Rewrites the text selected in another application when the user presses Alt+1 or Alt+2: reads the
// selection, asks the local model with the transform's instructions, and puts the answer in its place the
// way a dictation is delivered, the user's clipboard left as it was. One run at a time. Main thread.
class TransformManager : public QObject {
  public:
    TransformManager(DeliveryPort& delivery, SoundPort& sounds, const RewriteEngine& engine,
                     ShortcutPort* shortcuts);
    // Completions that arrive later are dropped; waits for a model call under way (its own timeout applies).
    ~TransformManager() override;

    // Progress ("Polish: rewriting…"), and nothing when a run ends.
    std::function<void(std::optional<std::string>)> onStatus;
    std::function<void(const std::string&)> onError;
    // Asked before a run begins; false drops the press, as a press during a run is dropped (the owner uses
    // it to keep the shortcuts out of a dictation under way). Unset: always.
    std::function<bool()> mayStart;
    // Whether the right Alt key is the dictation key: a press made with it held belongs to the dictation
    // key (which reads the other key as typing), not to a transform.
    std::function<bool()> rightAltIsDictationKey;

    // Takes the shortcuts (again); returns what keeps them from working, also reported through onError.
    std::optional<std::string> startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return monitoring_; }

    // A press of a shortcut key: runs its transform on the application in front, unless the modifiers say
    // no or this program's own window is in front (the shortcuts work for other applications only).
    void handlePress(const ShortcutPort::Press& press);
    // Runs `transform` on the selection of `target`'s application, where the answer is delivered.
    void run(const Transform& transform, DeliveryPort::Target target);
    bool isRunning() const { return running_; }

  private:
    struct Run;
    bool canStart() const;
    void readSelection(std::shared_ptr<Run> run);
    void rewrite(std::shared_ptr<Run> run, std::string selection);
    void deliver(std::shared_ptr<Run> run, std::string answer);
    void fail(const Run& run, const std::string& error);
    void finish(const Run& run, std::string_view outcome);
    void status(std::optional<std::string> text);

    DeliveryPort& delivery_;
    SoundPort& sounds_;
    const RewriteEngine& engine_;
    ShortcutPort* shortcuts_;
    std::unique_ptr<SerialWorker> worker_;  // the model's blocking calls
    bool monitoring_ = false;
    bool running_ = false;
};

}  // namespace duzuruz
