/*
 * Setters for the observed session values, each emitting changed only when assignIfChanged reports
 * that the stored value differed, so views redraw on real changes and not on repeated identical
 * writes.
 */
#include "app/SessionState.hpp"

#include "app/Observable.hpp"

namespace duzuruz {

void SessionState::setUiState(UIState state) {
    // A setter given an equal value emits nothing, so calling it from a handler of changed does
    // not loop.
    if (assignIfChanged(uiState_, state)) {
        emit changed();
    }
}
void SessionState::setHandsFree(bool on) {
    if (assignIfChanged(isHandsFree_, on)) {
        emit changed();
    }
}
void SessionState::setLastError(std::optional<std::string> text) {
    if (assignIfChanged(lastError_, std::move(text))) {
        emit changed();
    }
}
void SessionState::setTransformStatus(std::optional<std::string> text) {
    if (assignIfChanged(transformStatus_, std::move(text))) {
        emit changed();
    }
}
void SessionState::setConfidenceIssues(std::vector<ConfidenceIssue> issues) {
    if (assignIfChanged(confidenceIssues_, std::move(issues))) {
        emit changed();
    }
}
void SessionState::setPromptDraft(std::string draft) {
    if (assignIfChanged(promptDraft_, std::move(draft))) {
        emit changed();
    }
}
void SessionState::setCurrentAssessment(std::optional<PromptAssessment> assessment) {
    if (assignIfChanged(currentAssessment_, std::move(assessment))) {
        emit changed();
    }
}
// rerendering_ feeds outputModeSelectionEnabled and keeps the mode pickers usable during
// processing.
void SessionState::setRerendering(bool on) {
    if (assignIfChanged(rerendering_, on)) {
        emit changed();
    }
}

}  // namespace duzuruz
