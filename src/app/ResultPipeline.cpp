/*
 * Turns a finished dictation into a rendered result, records it in the history and delivers it by
 * insertion or copy. It also handles later re-renders, corrections and edits of that result.
 * Rendering runs on renderWorker_, and each outcome is posted back with postTo to this object's
 * thread, where all session, history and live-transcript state is changed. Stale work is held back
 * by several guards: a token for post-recording re-renders, shared atomic flags checked before
 * rendering starts, the caller's stillCurrent test for fresh results, and currentHistoryEntryID_
 * for insertions that finish late. History saves are deferred to storageWorker_, and voice-profile
 * regeneration runs one at a time on profileWorker_.
 */
#include "app/ResultPipeline.hpp"

#include "app/DebugTrace.hpp"
#include "app/HistoryState.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/VisualState.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/profile/VoiceProfile.hpp"
#include "core/rewrite/PromptCoach.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/session/ResultRules.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/Uuid.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/text/Unicode.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <QPointer>

#include <algorithm>

namespace duzuruz {

namespace {

// Exact mode keeps the exact words and only assesses them. Prompt mode improves the clean text and
// clean mode cleans it, both through the engine. The final return covers an out-of-range enum
// value.
PromptAssessment renderMode(OutputMode mode, const std::string& exact, const std::string& clean,
                            const RewriteEngine& engine) {
    switch (mode) {
        case OutputMode::exact: {
            PromptAssessment assessment = PromptCoach::assess(exact);
            assessment.improved = exact;
            return assessment;
        }
        case OutputMode::prompt:
            return PromptCoach::improve(clean, engine);
        case OutputMode::clean:
            return PromptCoach::clean(clean, engine);
    }
    return PromptCoach::assess(exact);
}

}  // namespace

// Rendering exceptions derived from std::exception stop here. The fallback is the unrendered text:
// the exact words in exact mode, the clean text otherwise.
PromptAssessment renderSpeech(OutputMode mode, const std::string& exact, const std::string& clean,
                              const RewriteEngine& engine) {
    try {
        return renderMode(mode, exact, clean, engine);
    } catch (const std::exception&) {
        // The coach falls back by itself; this is for what it cannot (memory, a broken text).
        PromptAssessment assessment = PromptCoach::assess(exact);
        assessment.improved = mode == OutputMode::exact ? exact : clean;
        return assessment;
    }
}

ResultPipeline::ResultPipeline(ControllerContext context) : c_(std::move(context)) {
    // History saves are handed to storageWorker_ as closures, so disk writes leave this thread.
    // The destructor resets the hook so the store stops posting to a worker that is going away.
    c_.historyStore.deferSaves(
        [this](std::function<void()> write) { storageWorker_.post(std::move(write)); });
}

ResultPipeline::~ResultPipeline() {
    c_.historyStore.deferSaves(nullptr);
}

// Drops every trace of the shown result. History entries already written stay untouched.
void ResultPipeline::forgetResult() {
    c_.session.setCurrentAssessment(std::nullopt);
    currentHistoryEntryID_.reset();
    c_.session.setPromptDraft({});
    c_.session.setConfidenceIssues({});
    exact_.clear();
    clean_.clear();
    c_.live.update({}, {});
}

void ResultPipeline::applyFreshResult(BaseTexts texts, std::vector<ConfidenceIssue> issues,
                                      std::optional<Target> target, std::optional<double> duration,
                                      OutputMode mode, bool modelAvailable,
                                      std::function<bool()> stillCurrent, std::function<void()> done) {
    // Kept for the status text of later re-renders of this result.
    modelAvailable_ = modelAvailable;
    const RewriteEngine& engine = c_.engine;
    // `engine` is captured by reference, so c_.engine must outlive every queued render.
    renderWorker_.post([this, mode, texts = std::move(texts), &engine, issues = std::move(issues),
                        target = std::move(target), duration, stillCurrent = std::move(stillCurrent),
                        done = std::move(done)]() mutable {
        PromptAssessment assessment = renderSpeech(mode, texts.exact, texts.clean, engine);
        // Back on this object's thread. The history is updated before the stillCurrent test, so a
        // superseded result is still recorded.
        postTo(this, [this, texts = std::move(texts), assessment = std::move(assessment),
                      issues = std::move(issues), target = std::move(target), duration, mode,
                      stillCurrent = std::move(stillCurrent), done = std::move(done)]() mutable {
            const std::string improved = assessment.improved;
            HistoryEntry entry = HistoryEntry::make(texts.exact, improved, duration, mode);
            debugTrace::line("history " + entry.id);
            {
                // The recent list is copied, changed and set back whole, because the state object
                // takes only whole lists.
                auto recent = c_.history.recentEntries();
                ResultRules::pushRecent(recent, entry);
                c_.history.setRecentEntries(std::move(recent));
            }
            // Persisting and the voice-profile check happen only while history saving is on. The
            // recent list above is updated either way.
            if (Settings::saveHistory(c_.store)) {
                c_.historyStore.add(entry);
                c_.history.setEntries(c_.historyStore.entries());
                refreshVoiceProfileIfDue();
            }
            // A newer dictation owns the screen: this result is kept in the history, not shown or delivered.
            if (!stillCurrent()) {
                done();
                return;
            }
            exact_ = std::move(texts.exact);
            clean_ = std::move(texts.clean);
            c_.session.setTransformStatus(std::nullopt);
            c_.session.setCurrentAssessment(assessment);
            c_.session.setPromptDraft(improved);
            // Issues are filtered by ResultRules::issuesStillIn against the improved text, not the
            // raw transcript.
            c_.session.setConfidenceIssues(ResultRules::issuesStillIn(issues, improved));
            c_.live.update(assessment.original, {});
            // Kept for the insert call that deliver() may make.
            pendingInsertionTarget_ = std::move(target);
            currentHistoryEntryID_ = entry.id;
            deliver(entry.id, mode);
            // done() runs as soon as delivery has started. An insertion may still complete later,
            // through finishInsertion.
            done();
        });
    });
}

// The decision depends on the auto-paste and auto-copy settings, the number of open confidence
// issues and the mode. Copy and none show the HUD status at once and go ready. Insert returns
// early and leaves both to finishInsertion.
void ResultPipeline::deliver(const std::string& entryID, OutputMode mode) {
    const std::string draft = c_.session.promptDraft();
    const auto decision =
        ResultRules::decideDelivery(Settings::autoPaste(c_.store), Settings::autoCopy(c_.store),
                                    c_.session.confidenceIssues().size(), mode);
    switch (decision.action) {
        case ResultRules::DeliveryAction::insert:
            c_.ports.delivery->insert(
                draft, pendingInsertionTarget_,
                [self = QPointer<ResultPipeline>(this), entryID](TextInserter::Result result) {
                    if (self) {
                        self->finishInsertion(entryID, result);
                    }
                });
            return;
        case ResultRules::DeliveryAction::copy:
            c_.ports.delivery->copy(draft);
            debugTrace::line("copied");
            break;
        case ResultRules::DeliveryAction::none:
            break;
    }
    showResult(decision.hudStatus);
    setReady();
}

void ResultPipeline::finishInsertion(const std::string& entryID, TextInserter::Result result) {
    debugTrace::line("delivered " + std::string(TextInserter::name(result)));
    // Only the result still on screen may change the state: a new dictation may have begun meanwhile.
    const bool current = currentHistoryEntryID_ == entryID;
    // A fallback to the clipboard sets the error and plays its sound for any entry. Only the
    // current entry updates the HUD and stays ready.
    if (result == TextInserter::Result::copied) {
        c_.session.setLastError(
            "The result was copied. Enable Accessibility or keep the original text field available for "
            "automatic insertion.");
        c_.ports.sounds->play(SystemSound::basso);
        c_.session.setLastError(
            "The result was copied because Kivo could not reach the original text field.");
        if (current) {
            showResult(std::string(ResultRules::kCopiedStatus));
            setReady();
        }
        return;
    }
    // A successful insertion leaves nothing to act on: a current result is shown as inserted, then
    // forgotten, and the state goes idle.
    c_.ports.sounds->play(SystemSound::tink);
    if (current) {
        showResult(std::string(ResultRules::kInsertedStatus));
        clearReadyPrompt();
    }
}

void ResultPipeline::showResult(const std::string& status) {
    c_.ports.hud->showResult(c_.session.promptDraft(), status);
}

void ResultPipeline::setReady() {
    c_.session.setUiState(UIState::ready);
    c_.visuals.requestIconRedraw(true);
}

void ResultPipeline::transformCurrentSpeech(OutputMode mode) {
    // Allowed while ready, or while a re-render is already running, which this call then
    // supersedes. A blank exact transcript does nothing.
    if (c_.session.uiState() != UIState::ready && !postRecordingTransformToken_) {
        return;
    }
    if (ResultRules::isBlank(exact_)) {
        return;
    }
    // A new token makes any older task's result fail the token check when it arrives back.
    const std::string token = Uuid::make();
    postRecordingTransformToken_ = token;
    if (transformCancelled_) {
        *transformCancelled_ = true;  // superseded: if it has not begun, it never asks the model
    }
    c_.session.setRerendering(true);
    c_.session.setUiState(UIState::processing);
    c_.visuals.requestIconRedraw(true);
    c_.session.setLastError(std::nullopt);
    c_.session.setTransformStatus(std::string(processingStatus(mode, modelAvailable_)));
    // A fresh flag for this task only, so cancelling it later does not touch a newer one.
    transformCancelled_ = std::make_shared<std::atomic<bool>>(false);
    const RewriteEngine& engine = c_.engine;
    renderWorker_.post(
        [this, token, mode, exact = exact_, clean = clean_, &engine, cancelled = transformCancelled_] {
            if (*cancelled) {
                return;  // superseded before it began: spare the model
            }
            PromptAssessment assessment = renderSpeech(mode, exact, clean, engine);
            postTo(this, [this, token, mode, assessment = std::move(assessment)] {
                // Only the newest task applies its result. cancelPostRecordingTransform resets the
                // token, which drops a pending result as well.
                if (postRecordingTransformToken_ != token) {
                    return;
                }
                c_.session.setTransformStatus(std::nullopt);
                c_.session.setCurrentAssessment(assessment);
                c_.session.setPromptDraft(assessment.improved);
                c_.live.update(assessment.original, {});
                // The history entry takes both the new text and the mode it was rendered in.
                if (currentHistoryEntryID_) {
                    updateSpeechEntry(*currentHistoryEntryID_, assessment.improved, mode);
                }
                postRecordingTransformToken_.reset();
                c_.session.setRerendering(false);
                c_.session.setUiState(UIState::ready);
                c_.visuals.requestIconRedraw(true);
            });
        });
}

void ResultPipeline::cancelPostRecordingTransform() {
    // Resetting the token drops a result already on its way, and the flag stops a task that has
    // not started.
    postRecordingTransformToken_.reset();
    if (transformCancelled_) {
        *transformCancelled_ = true;
        transformCancelled_.reset();
    }
    c_.session.setRerendering(false);
    c_.session.setTransformStatus(std::nullopt);
}

// Goes back to idle with no result, no pending target and no running re-render.
void ResultPipeline::clearReadyPrompt() {
    cancelPostRecordingTransform();
    forgetResult();
    pendingInsertionTarget_.reset();
    c_.session.setUiState(UIState::idle);
    c_.visuals.requestIconRedraw(true);
}

void ResultPipeline::replaceConfidenceIssue(const ConfidenceIssue& issue, const std::string& replacement) {
    const std::string trimmed = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(replacement)));
    // A replacement that is only white space is ignored.
    if (trimmed.empty()) {
        return;
    }
    auto withoutIssue = [&] {
        auto open = c_.session.confidenceIssues();
        std::erase_if(open, [&](const ConfidenceIssue& i) { return i.id == issue.id; });
        return open;
    };
    // A case-insensitive match counts as a confirmation. For example, heard "graph" and typed "
    // Graph " trims to "Graph" and folds equal, so the issue is dropped and the texts stay as they
    // are.
    if (text::caseFolded(text::fromUtf8(trimmed)) == text::caseFolded(text::fromUtf8(issue.heard))) {
        c_.session.setConfidenceIssues(withoutIssue());  // confirmed as heard
        return;
    }
    const auto exact = ResultRules::replacingFirstWord(exact_, issue.heard, trimmed);
    const auto clean = ResultRules::replacingFirstWord(clean_, issue.heard, trimmed);
    // replacingFirstWord gives none when the heard word is absent. If neither text contains it,
    // the issue is simply dropped and nothing is learned.
    if (!exact && !clean) {
        c_.session.setConfidenceIssues(withoutIssue());
        return;
    }
    // The learned pair is written on the storage worker, with copies of the words and the
    // directory.
    storageWorker_.post([heard = issue.heard, trimmed, directory = c_.supportDirectory] {
        LearnedStore::add(heard, trimmed, directory);
    });
    if (exact) {
        exact_ = *exact;
    }
    if (clean) {
        clean_ = *clean;
    }
    // The base text follows the output mode currently set, which may differ from the mode the
    // result was rendered in.
    const std::string base = c_.settings.outputMode() == OutputMode::exact ? exact_ : clean_;
    // Only the first occurrence in the draft is replaced. The draft is kept unchanged if the heard
    // word is not in it.
    const std::string draft = ResultRules::replacingFirstWord(c_.session.promptDraft(), issue.heard, trimmed)
                                  .value_or(c_.session.promptDraft());
    if (auto assessment = c_.session.currentAssessment()) {
        assessment->original = base;
        c_.session.setCurrentAssessment(std::move(assessment));
    }
    c_.session.setPromptDraft(draft);
    c_.live.update(base, {});
    c_.session.setConfidenceIssues(ResultRules::issuesStillIn(withoutIssue(), draft));
    if (postRecordingTransformToken_) {
        // The running re-render started from the uncorrected words; start it again from these.
        transformCurrentSpeech(c_.settings.outputMode());
    }
    // The corrected entry is updated in the recent list and in the store, and the state then
    // reloads the store's entries.
    if (currentHistoryEntryID_) {
        const std::string& id = *currentHistoryEntryID_;
        auto recent = c_.history.recentEntries();
        for (auto& entry : recent) {
            if (entry.id == id) {
                entry.transcript = exact_;
                entry.renderedText = draft;
                break;
            }
        }
        c_.history.setRecentEntries(std::move(recent));
        c_.historyStore.edit(id, [&](HistoryEntry& entry) {
            entry.transcript = exact_;
            entry.renderedText = draft;
        });
        c_.history.setEntries(c_.historyStore.entries());
    }
}

void ResultPipeline::stageCurrentPromptEdit(const std::string& text) {
    // The edit reaches the draft and the recent list only. The history store is not written here.
    c_.session.setPromptDraft(text);
    if (!currentHistoryEntryID_) {
        return;
    }
    auto recent = c_.history.recentEntries();
    for (auto& entry : recent) {
        if (entry.id == *currentHistoryEntryID_) {
            entry.renderedText = text;
            break;
        }
    }
    c_.history.setRecentEntries(std::move(recent));
}

void ResultPipeline::updateSpeechEntry(const std::string& id, const std::string& renderedText,
                                       std::optional<OutputMode> mode) {
    // Text that is only white space is ignored. Otherwise the trimmed text is what gets stored.
    const std::string text = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(renderedText)));
    if (text.empty()) {
        return;
    }
    auto recent = c_.history.recentEntries();
    const auto it = std::find_if(recent.begin(), recent.end(), [&](const auto& e) { return e.id == id; });
    // An entry missing from the recent list is still updated in the store. With no mode given, the
    // entry keeps its output mode.
    if (it != recent.end()) {
        it->renderedText = text;
        if (mode) {
            it->outputMode = *mode;
        }
        c_.history.setRecentEntries(std::move(recent));
    }
    c_.historyStore.updateRenderedText(id, text, mode);
    c_.history.setEntries(c_.historyStore.entries());
    // The draft follows only when the edited entry is the one on screen.
    if (currentHistoryEntryID_ == id) {
        c_.session.setPromptDraft(text);
    }
}

std::vector<HistoryEntry> ResultPipeline::speechTimeline() const {
    // Entries are looked up in a merge of the recent list and the stored history, so both can be
    // transformed.
    return ResultRules::timeline(c_.history.recentEntries(), c_.history.entries());
}

void ResultPipeline::transformSpeechEntry(const std::string& id, OutputMode mode) {
    const auto timeline = speechTimeline();
    const auto it = std::find_if(timeline.begin(), timeline.end(), [&](const auto& e) { return e.id == id; });
    if (it == timeline.end()) {
        return;
    }
    // Only one history transform runs at a time: the previous one is flagged cancelled before the
    // new one starts.
    if (historyTransformCancelled_) {
        *historyTransformCancelled_ = true;
    }
    historyTransformCancelled_ = std::make_shared<std::atomic<bool>>(false);
    c_.history.setHistoryTransformingID(id);
    const RewriteEngine& engine = c_.engine;
    renderWorker_.post([this, id, mode, transcript = it->transcript, directory = c_.supportDirectory, &engine,
                        cancelled = historyTransformCancelled_] {
        if (*cancelled) {
            return;
        }
        // The dictionary is loaded afresh for each task. Exact mode formats the transcript with
        // formatExact, and any other mode with format. The result is passed as both the exact and
        // the clean text.
        const TextFormatter formatter(
            TextFormatter::loadDictionary(directory / TextFormatter::kDictionaryFileName));
        const std::string source =
            mode == OutputMode::exact ? formatter.formatExact(transcript) : formatter.format(transcript);
        const std::string rendered = renderSpeech(mode, source, source, engine).improved;
        postTo(this, [this, id, mode, rendered, cancelled] {
            // Dropped if this task was cancelled or a different entry is now being transformed.
            if (*cancelled || c_.history.historyTransformingID() != id) {
                return;
            }
            updateSpeechEntry(id, rendered, mode);
            c_.history.setHistoryTransformingID(std::nullopt);
            historyTransformCancelled_.reset();
        });
    });
}

void ResultPipeline::copyTranscriptSurface() {
    std::string text;
    // When ready, the draft is copied; otherwise the live transcript's accessibility text. Blank
    // text copies nothing.
    if (c_.session.uiState() == UIState::ready) {
        text = c_.session.promptDraft();
    } else {
        text = c_.live.accessibilityText();
    }
    if (ResultRules::isBlank(text)) {
        return;
    }
    c_.ports.delivery->copy(text);
}

void ResultPipeline::saveRecentEntries() {
    const auto& recent = c_.history.recentEntries();
    // Entries are added in reverse list order, from the last entry to the first, and the state is
    // then reloaded once from the store.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        c_.historyStore.add(*it);
    }
    c_.history.setEntries(c_.historyStore.entries());
}

void ResultPipeline::refreshVoiceProfileIfDue() {
    const auto& entries = c_.history.entries();
    const int64_t words = VoiceProfileStore::spokenWordCount(entries);
    // The word count comes from all history entries. Nothing starts while a refresh is running or
    // while the stored profile is not yet due.
    if (profileRefreshRunning_ ||
        !VoiceProfileStore::isProfileDue(words, VoiceProfileStore::load(c_.store))) {
        return;
    }
    profileRefreshRunning_ = true;
    // The entries are copied into the task, but the engine and store are captured by reference and
    // must outlive it.
    profileWorker_.post([this, entries, words, &engine = c_.engine, &store = c_.store] {
        auto profile = VoiceProfileStore::generate(entries, words, engine, store);
        postTo(this, [this, profile = std::move(profile)] {
            // The running flag is cleared whatever the outcome. The settings change only when a
            // profile was generated.
            profileRefreshRunning_ = false;
            if (profile) {
                c_.settings.update([&](SettingsState::Values& v) { v.voiceProfile = profile; });
            }
        });
    });
}

}  // namespace duzuruz
