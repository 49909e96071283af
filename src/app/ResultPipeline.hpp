#pragma once

#include "app/ControllerContext.hpp"
#include "app/SerialWorker.hpp"
#include "core/history/HistoryEntry.hpp"
#include "core/review/ConfidenceIssue.hpp"
#include "core/rewrite/PromptAssessment.hpp"
#include "core/session/BaseTexts.hpp"
#include "core/settings/OutputMode.hpp"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// A finished dictation from its two base texts to what the user receives: rendering in the chosen mode,
// the review items that still apply, the run's and the saved history, and delivery. Also everything done
// to a result afterwards. Main thread only; rendering runs on its own worker.
class ResultPipeline : public QObject {
  public:
    using Target = DeliveryPort::Target;

    explicit ResultPipeline(ControllerContext context);
    ~ResultPipeline() override;

    // The base texts of the result on screen.
    const std::string& currentExactTranscript() const { return exact_; }
    const std::string& currentCleanTranscript() const { return clean_; }
    const std::optional<std::string>& currentHistoryEntryID() const { return currentHistoryEntryID_; }
    // Forgets the result on screen (a new recording, a cancel) without touching the state.
    void forgetResult();

    // The end of a dictation: renders `mode`, keeps the entry and, while `stillCurrent` says the
    // dictation still owns the screen, shows and delivers it. `done` runs once the delivery is decided
    // (automatic insertion goes on by itself).
    void applyFreshResult(BaseTexts texts, std::vector<ConfidenceIssue> issues, std::optional<Target> target,
                          std::optional<double> duration, OutputMode mode, bool modelAvailable,
                          std::function<bool()> stillCurrent, std::function<void()> done);

    // Re-renders the result on screen in a new mode; it is not delivered again.
    void transformCurrentSpeech(OutputMode mode);
    void cancelPostRecordingTransform();
    void clearReadyPrompt();
    void replaceConfidenceIssue(const ConfidenceIssue& issue, const std::string& replacement);
    void stageCurrentPromptEdit(const std::string& text);
    void updateSpeechEntry(const std::string& id, const std::string& renderedText,
                           std::optional<OutputMode> mode);
    std::vector<HistoryEntry> speechTimeline() const;
    void transformSpeechEntry(const std::string& id, OutputMode mode);
    void copyTranscriptSurface();

    // Adds the run's results to the saved history, oldest first, when saving is switched on.
    void saveRecentEntries();
    void refreshVoiceProfileIfDue();

  private:
    void deliver(const std::string& entryID, OutputMode mode);
    void finishInsertion(const std::string& entryID, TextInserter::Result result);
    void showResult(const std::string& status);
    void setReady();

    ControllerContext c_;
    std::string exact_;
    std::string clean_;
    std::optional<std::string> currentHistoryEntryID_;
    std::optional<Target> pendingInsertionTarget_;
    std::optional<std::string> postRecordingTransformToken_;
    std::shared_ptr<std::atomic<bool>> transformCancelled_;
    std::shared_ptr<std::atomic<bool>> historyTransformCancelled_;
    bool profileRefreshRunning_ = false;
    std::atomic<bool> modelAvailable_{false};
    SerialWorker renderWorker_;   // renderings, one after another; tokens drop late ones
    SerialWorker profileWorker_;  // the voice profile, so a slow model never holds up a result
    // Writes of history.json and learned.json, in order, off the interface thread; finished at exit.
    SerialWorker storageWorker_{SerialWorker::AtExit::finish};
};

// The rendering of one mode: blocks while the model works and never fails.
PromptAssessment renderSpeech(OutputMode mode, const std::string& exact, const std::string& clean,
                              const RewriteEngine& engine);

}  // namespace duzuruz
