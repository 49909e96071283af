#pragma once

#include "core/review/ConfidenceIssue.hpp"
#include "core/rewrite/PromptAssessment.hpp"
#include "core/session/UIState.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// The dictation and the result on screen, as the views observe them. Main thread only; `changed` is
// emitted once per call that really changed something.
class SessionState : public QObject {
    Q_OBJECT

  public:
    using UIState = duzuruz::UIState;

    UIState uiState() const { return uiState_; }
    bool isHandsFree() const { return isHandsFree_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& transformStatus() const { return transformStatus_; }
    const std::vector<ConfidenceIssue>& confidenceIssues() const { return confidenceIssues_; }
    const std::string& promptDraft() const { return promptDraft_; }
    const std::optional<PromptAssessment>& currentAssessment() const { return currentAssessment_; }
    // The mode pickers: usable unless a first transcription is being produced.
    bool outputModeSelectionEnabled() const { return uiState_ != UIState::processing || rerendering_; }

    void setUiState(UIState state);
    void setHandsFree(bool on);
    void setLastError(std::optional<std::string> text);
    void setTransformStatus(std::optional<std::string> text);
    void setConfidenceIssues(std::vector<ConfidenceIssue> issues);
    void setPromptDraft(std::string draft);
    void setCurrentAssessment(std::optional<PromptAssessment> assessment);
    void setRerendering(bool on);

  signals:
    void changed();

  private:
    UIState uiState_ = UIState::idle;
    bool isHandsFree_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::string> transformStatus_;
    std::vector<ConfidenceIssue> confidenceIssues_;
    std::string promptDraft_;
    std::optional<PromptAssessment> currentAssessment_;
    bool rerendering_ = false;
};

}  // namespace duzuruz
