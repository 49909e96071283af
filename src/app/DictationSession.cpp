/*
 * Runs a dictation from the key press to delivery on the main thread and hands blocking recogniser
 * work to two serial workers: the live worker owns the live caption session, and the file worker
 * produces the accurate transcript. Each recording gets a token and a running number. Callbacks
 * that come back through postTo compare them with the current ones, so late answers from a
 * stopped, cancelled or older dictation are dropped. stopAndTranscribe packs what a recording left
 * into a Finishing job, so finalize can run while a new recording starts. finishDictation then
 * hands the result to the ResultPipeline.
 */
#include "app/DictationSession.hpp"

#include "app/DebugTrace.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/ResultPipeline.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/VisualState.hpp"
#include "core/Log.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/session/BaseTexts.hpp"
#include "core/session/ResultRules.hpp"
#include "core/storage/Uuid.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

namespace duzuruz {

using namespace std::chrono_literals;

// Feeds the recorder's live stream to the recogniser on a thread of its own; its result is the problem
// that stopped it, if any.
struct DictationSession::LivePump {
    // Set from the main thread or the live worker. The loop checks it before each read, so a
    // cancelled pump ends after at most one more read.
    std::atomic<bool> cancelled{false};
    std::optional<std::string> problem;  // read after join()
    std::thread thread;

    LivePump(std::shared_ptr<LiveAudioStream> stream, RecognizerPort* recognizer) {
        thread = std::thread([this, stream = std::move(stream), recognizer] {
            while (!cancelled) {
                auto buffer = stream->next(200ms);
                // An empty result while the stream has not ended only loops again, so the
                // cancelled flag is checked again.
                if (!buffer) {
                    if (stream->ended()) {
                        return;
                    }
                    continue;
                }
                try {
                    recognizer->streamLiveAudio(*buffer);
                } catch (const std::exception& e) {
                    // The first recogniser error stops the pump. The captions stop, and finalize
                    // reports the problem once the pump is joined.
                    problem = e.what();
                    return;
                }
            }
        });
    }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Setting the flag before joining makes the thread leave its loop. This runs wherever the last
    // shared owner drops the pump.
    ~LivePump() {
        cancelled = true;
        join();
    }
};

// Filled in by the accessibility thread some time after the recording started.
// Filled in when the accessibility thread answers (within its timeout); a result that is ready sooner
// waits for it rather than losing its field.
struct DictationSession::TargetSlot {
    // known tells "answered with no target" apart from "not answered yet".
    bool known = false;
    std::optional<DeliveryPort::Target> target;
    // Set by finishDictation when the result is ready before the target. The capture completion
    // runs it once and clears it.
    std::function<void()> whenKnown;
};

// What the finalizing work of one dictation carries, so a new dictation can start meanwhile.
struct DictationSession::Finishing {
    // The recording's token, used to finish or cancel exactly the live session that was started
    // for it.
    std::string token;
    uint64_t dictation = 0;  // the number of the dictation it finishes
    std::filesystem::path file;
    std::shared_ptr<LivePump> pump;
    std::shared_ptr<AccuratePass> pass;  // the recording decoded while it was written, if any
    bool overrun = false;
    std::shared_ptr<TargetSlot> target;
    std::optional<double> duration;
    // Filled in by the workers; liveText when liveFinished is ready.
    std::shared_future<void> liveFinished;
    std::optional<std::string> liveText;
    std::optional<std::string> failure;
    DetailedTranscription transcription;
    BaseTexts texts;
    bool modelAvailable = false;
    std::vector<RecordingFailure> recordingFailures;  // read before the workers start
    bool fromLiveText = false;                        // the live text stood in for an incomplete file
};

namespace {

// What the user reads about a recording that failed while it ran.
std::string recordingProblem(const RecordingFailure& failure, bool fromLiveText = false) {
    // Only a file failure can get the sentence about the live captions.
    if (failure.kind == RecordingFailure::Kind::microphone) {
        return "The microphone stopped during the recording: " + failure.description + ".";
    }
    return "The recording could not be saved in full: " + failure.description + "." +
           (fromLiveText ? " The result comes from the live captions, which heard all of it." : "");
}

// True if any failure is of the file kind: [microphone, file] gives true.
bool fileIncomplete(const std::vector<RecordingFailure>& failures) {
    return std::any_of(failures.begin(), failures.end(), [](const RecordingFailure& failure) {
        return failure.kind == RecordingFailure::Kind::file;
    });
}

}  // namespace

DictationSession::DictationSession(ControllerContext context, ResultPipeline& pipeline)
    : c_(std::move(context)),
      pipeline_(pipeline),
      liveWorker_(std::make_unique<SerialWorker>()),
      fileWorker_(std::make_unique<SerialWorker>()) {
    // Failures arrive on whatever thread met them, so the handler only posts them to the main
    // thread.
    c_.ports.recorder->setOnFailure([this](const RecordingFailure& failure) {
        postTo(this, [this, failure] { recordingFailed(failure); });
    });
}

DictationSession::~DictationSession() {
    // The handler is cleared first, so no recording thread posts to this object while it is torn
    // down.
    c_.ports.recorder->setOnFailure({});
    // The live worker and the pump first: after them nothing else touches the live session.
    liveWorker_.reset();
    liveAudioTask_.reset();
    accuratePass_.reset();
    // Ends any live session still open, once the live worker and the pump are gone.
    c_.ports.recognizer->cancelLive();
    fileWorker_.reset();
    // Dictations still being finished when the program ends leave no recording behind.
    for (const auto& file : finishingFiles_) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

void DictationSession::prepareRecognizer(std::function<void(std::optional<std::string>)> done) {
    RecognizerPort* recognizer = c_.ports.recognizer;
    // On the live worker, which makes the live calls in order. done gets the exception's message,
    // or nothing on success, back on the main thread.
    liveWorker_->post([this, recognizer, done = std::move(done)] {
        std::optional<std::string> problem;
        try {
            recognizer->prepare();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        postTo(this, [problem, done] { done(problem); });
    });
}

void DictationSession::setLocale(const std::string& locale) {
    // The locale changes at once for later sessions. The posted prepare only loads the new model
    // early, and a failure there is left for the next dictation to report.
    c_.ports.recognizer->setLocale(locale);
    RecognizerPort* recognizer = c_.ports.recognizer;
    // On the file worker, so captions of a dictation running meanwhile do not wait for the new model.
    fileWorker_->post([recognizer] {
        try {
            recognizer->prepare();
        } catch (const std::exception&) {
            // Reported when a dictation needs the model.
        }
    });
}

void DictationSession::startRecording() {
    const UIState state = c_.session.uiState();
    // A press while recording or processing is ignored.
    if (state == UIState::recording || state == UIState::processing) {
        return;
    }
    pipeline_.cancelPostRecordingTransform();
    // The ambient meter is stopped before the recorder opens. startAmbientMeterIfPossible also
    // refuses to start it while a recording runs.
    stopAmbientMeter();
    const std::string token = Uuid::make();
    // Stopping or cancelling resets this token, which turns every later callback of this recording
    // into a no-op.
    recordingToken_ = token;
    recordingStartedAt_ = std::chrono::steady_clock::now();
    auto slot = std::make_shared<TargetSlot>();
    recordingInsertionTarget_ = slot;
    // isCurrent compares a job's number with this count, so from here on no older job owns the
    // screen.
    ++dictations_;
    // The capture answers some time later. If a result is already waiting by then, whenKnown
    // releases its delivery.
    c_.ports.delivery->captureTarget([slot](std::optional<DeliveryPort::Target> target) {
        slot->target = std::move(target);
        slot->known = true;
        if (auto then = std::exchange(slot->whenKnown, nullptr)) {
            then();
        }
    });
    pipeline_.forgetResult();
    c_.session.setUiState(UIState::recording);
    c_.visuals.requestIconRedraw(true);
    c_.session.setLastError(std::nullopt);
    c_.ports.sounds->play(SystemSound::pop);
    // The recorder starts on a later turn of the event loop, after the interface already shows the
    // recording. A stop or cancel in between makes liveStart return at once.
    postTo(this, [this, token] { liveStart(token); });
}

void DictationSession::recordingFailed(const RecordingFailure& failure) {
    // After the stop the finalizing work takes the failures over.
    if (!recordingToken_ || !c_.ports.recorder->isRecording()) {
        return;
    }
    c_.session.setLastError(recordingProblem(failure));
    c_.ports.sounds->play(SystemSound::basso);
}

void DictationSession::liveStart(const std::string& token) {
    if (recordingToken_ != token) {
        return;  // stopped or cancelled before anything started
    }
    std::shared_ptr<LiveAudioStream> stream;
    try {
        // Opening the microphone happens on the main thread. A failure goes through liveStarted
        // with no stream, so all start problems are reported in one place.
        stream = c_.ports.recorder->start();
    } catch (const std::exception& e) {
        liveStarted(token, nullptr, std::string(e.what()), nullptr);
        return;
    }
    debugTrace::line("live started");
    RecognizerPort* recognizer = c_.ports.recognizer;
    liveWorker_->post([this, token, stream, recognizer, directory = c_.supportDirectory,
                       file = c_.ports.recorder->recordingFile()] {
        std::optional<std::string> problem;
        std::shared_ptr<AccuratePass> pass;
        try {
            // Later calls return at once; on the first dictation this loads the model before the
            // captions start.
            recognizer->prepare();
            const auto biasTerms = LearnedStore::biasTerms(directory);
            recognizer->startLive(
                biasTerms, [this, token](const std::string& finalized, const std::string& provisional) {
                    postTo(this, [this, token, finalized, provisional] {
                        // Captions are applied only while the recording that produced them is
                        // still the current one.
                        if (recordingToken_ == token) {
                            c_.live.update(finalized, provisional);
                        }
                    });
                });
            // Set on the live worker, where finishLiveFor and cancelLiveFor also read and clear
            // it.
            liveSessionToken_ = token;
            if (file) {
                // The accurate pass follows the recording file, so at the release only its tail is left.
                pass = recognizer->startAccuratePass(*file, biasTerms);
            }
        } catch (const std::exception& e) {
            problem = e.what();
        }
        postTo(this, [this, token, stream, problem, pass] { liveStarted(token, stream, problem, pass); });
    });
}

void DictationSession::discard(std::shared_ptr<AccuratePass> pass) {
    if (pass) {
        // Destroying a pass stops it, which can take a moment. The last reference is therefore
        // handed to the live worker and dropped there, not on the main thread.
        liveWorker_->post([pass = std::move(pass)] {});
    }
}

void DictationSession::liveStarted(const std::string& token, std::shared_ptr<LiveAudioStream> stream,
                                   const std::optional<std::string>& problem,
                                   std::shared_ptr<AccuratePass> pass) {
    // A pass that will not be used, because starting failed or the recording already ended, is
    // discarded in both cases.
    if (problem || recordingToken_ != token) {
        discard(std::move(pass));
    }
    if (problem) {
        if (recordingToken_ != token) {
            return;  // the dictation already ended
        }
        // The token is reset first, so late callbacks of this attempt are ignored. The recorder,
        // which may already be open, is cancelled after it.
        recordingToken_.reset();
        c_.ports.recorder->cancel();
        c_.ports.hud->showMessage("Couldn\u2019t start recording");
        c_.session.setUiState(UIState::idle);
        c_.visuals.requestIconRedraw(true);
        startAmbientMeterIfPossible();
        c_.session.setLastError("Could not start live transcription: " + *problem);
        c_.ports.sounds->play(SystemSound::basso);
        return;
    }
    if (recordingToken_ != token) {
        // The recording ended while the live session was starting. cancelLiveFor does nothing if
        // the stop or cancel already closed that session.
        liveWorker_->post([this, token] { cancelLiveFor(token); });
        return;
    }
    // From here the pump feeds the stream to the recogniser until the stream ends or the pump is
    // cancelled.
    liveAudioTask_ = std::make_shared<LivePump>(std::move(stream), c_.ports.recognizer);
    accuratePass_ = std::move(pass);
}

std::string DictationSession::finishLiveFor(const std::string& token) {
    // Only the session started for this token is finished. The token is cleared before finishing,
    // so a second finish or cancel for it does nothing.
    if (liveSessionToken_ != token) {
        return {};
    }
    liveSessionToken_.clear();
    return c_.ports.recognizer->finishLive();
}

void DictationSession::cancelLiveFor(const std::string& token) {
    if (liveSessionToken_ != token) {
        return;
    }
    liveSessionToken_.clear();
    c_.ports.recognizer->cancelLive();
}

void DictationSession::stopAndTranscribe() {
    c_.session.setHandsFree(false);
    c_.ports.hud->showProcessing();
    // The token is taken and reset at once, so captions and a pending liveStart of this recording
    // are ignored from here on.
    const std::string token = recordingToken_.value_or(std::string());
    recordingToken_.reset();
    const auto file = c_.ports.recorder->stop();
    // No file means nothing to transcribe: the live worker stops the pump and cancels the live
    // session, and the interface goes back to idle.
    if (!file) {
        discard(std::exchange(accuratePass_, nullptr));
        auto pump = std::move(liveAudioTask_);
        liveWorker_->post([this, token, pump] {
            if (pump) {
                pump->cancelled = true;
                pump->join();
            }
            cancelLiveFor(token);
        });
        c_.ports.hud->hide();
        c_.session.setUiState(UIState::idle);
        c_.visuals.requestIconRedraw(true);
        startAmbientMeterIfPossible();
        return;
    }
    auto job = std::make_shared<Finishing>();
    job->token = token;
    job->dictation = dictations_;
    job->file = *file;
    // Listed so the destructor removes the file if the program ends before endStep runs.
    finishingFiles_.insert(*file);
    job->overrun = c_.ports.recorder->takeStreamingOverrun();
    // Read now, before the workers start, because takeFailures clears what it returns.
    job->recordingFailures = c_.ports.recorder->takeFailures();
    c_.session.setUiState(UIState::processing);
    c_.visuals.requestIconRedraw(true);
    // The recorder has stopped, so the ambient meter may run again while the result is prepared.
    startAmbientMeterIfPossible();
    if (recordingStartedAt_) {
        // Seconds from the press to the stop: a recording released 3.2 s after it started gives
        // 3.2.
        job->duration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *recordingStartedAt_).count();
    }
    recordingStartedAt_.reset();
    // The target slot, the pump and the pass move into the job and the members go empty, so a new
    // recording can start while this one finishes.
    job->target = std::exchange(recordingInsertionTarget_, nullptr);
    job->pump = std::exchange(liveAudioTask_, nullptr);
    job->pass = std::exchange(accuratePass_, nullptr);
    finalize(std::move(job));
}

bool DictationSession::isCurrent(const Finishing& job) const {
    // Job 4 is current until the user presses again; then dictations_ becomes 5. While any
    // recording runs, no job is current, not even the one just stopped.
    return job.dictation == dictations_ && c_.session.uiState() != UIState::recording;
}

void DictationSession::finalize(std::shared_ptr<Finishing> job) {
    RecognizerPort* recognizer = c_.ports.recognizer;
    const RewriteEngine& engine = c_.engine;
    c_.session.setTransformStatus("Finalizing the accurate transcript\u2026");
    // The live text is only the fallback: the accurate pass does not wait for the captions to end.
    auto liveFinished = std::make_shared<std::promise<void>>();
    job->liveFinished = liveFinished->get_future().share();
    liveWorker_->post([this, job, liveFinished] {
        std::optional<std::string> pumpProblem;
        if (job->pump) {
            // The pump returns once the stream reports it has ended, so its last audio reaches the
            // recogniser before finishLive is called.
            job->pump->join();
            pumpProblem = job->pump->problem;
            job->pump.reset();
        }
        // After a streaming overrun the live text is not taken: the session is cancelled and
        // liveText stays empty.
        if (job->overrun) {
            cancelLiveFor(job->token);
            log::info("Vadavuv Kivo is verifying the complete recording after live-caption backpressure.");
        } else {
            try {
                job->liveText = finishLiveFor(job->token);
            } catch (const std::exception&) {
                // A failing finishLive only loses the fallback text.
                job->liveText.reset();
            }
        }
        // Reached on every path of this task, so the file worker's wait returns.
        liveFinished->set_value();
        if (pumpProblem) {
            postTo(this, [this, job, pumpProblem] {
                // A newer dictation owns the error line, so the pause is reported only for the
                // current one.
                if (isCurrent(*job)) {
                    c_.session.setLastError("Live transcription paused: " + *pumpProblem);
                }
            });
        }
    });
    fileWorker_->post([this, job, recognizer, &engine, directory = c_.supportDirectory] {
        const auto liveUsable = [&] {
            job->liveFinished.wait();  // ready also when the live worker ended without running it
            return job->liveText && !ResultRules::isBlank(*job->liveText);
        };
        std::optional<std::string> base;
        // liveUsable comes second, so the file worker waits for the live worker only when the file
        // is incomplete.
        if (fileIncomplete(job->recordingFailures) && liveUsable()) {
            // The captions heard what the file lost.
            job->pass.reset();
            base = *job->liveText;
            job->fromLiveText = true;
        } else {
            try {
                job->transcription = accurateTranscription(*job, *recognizer, directory);
                base = job->transcription.text;
                // Words the captions heard are not thrown away because the accurate pass heard none.
                if (ResultRules::isBlank(*base) && liveUsable()) {
                    base = *job->liveText;
                    // The confidence issues belong to the accurate transcript, which is no longer
                    // used.
                    job->transcription.confidenceIssues.clear();
                }
            } catch (const std::exception& e) {
                job->transcription = {};
                // An accurate pass that fails still gives a result when the captions have text.
                // failure is set only when neither source has any.
                if (liveUsable()) {
                    base = *job->liveText;
                } else {
                    job->failure = e.what();
                }
            }
        }
        if (base) {
            try {
                // Either call may throw, and a throw turns the job into a failure that
                // finishDictation shows.
                job->texts = makeBaseTexts(*base, directory);
                job->modelAvailable = !engine.availabilityNote();
            } catch (const std::exception& e) {
                job->failure = e.what();
            }
        }
        postTo(this, [this, job] { finishDictation(job); });
    });
}

DetailedTranscription DictationSession::accurateTranscription(Finishing& job, RecognizerPort& recognizer,
                                                              const std::filesystem::path& directory) {
    // Taking the pass out of the job means it is destroyed here, on the file worker, whatever
    // finish does.
    if (const auto pass = std::exchange(job.pass, nullptr)) {
        try {
            return pass->finish();
        } catch (const std::exception& e) {
            log::info(
                std::string("Vadavuv Kivo transcribes the whole recording again: the pass that followed "
                            "it stopped (") +
                e.what() + ")");
        }
    }
    // Also the path when no pass was started. Its exceptions go to finalize's handler.
    return recognizer.transcribeDetailed(job.file, LearnedStore::biasTerms(directory));
}

void DictationSession::finishDictation(std::shared_ptr<Finishing> job) {
    const bool current = isCurrent(*job);
    // What went wrong while recording explains the result, also one without words: the first failure, or
    // the file's when the live text stands in for it.
    std::optional<std::string> recordingNote;
    const auto& failures = job->recordingFailures;
    if (!failures.empty()) {
        // [microphone, file] shows the microphone failure. When fromLiveText is set it shows the
        // file failure instead, with the sentence about the captions.
        const auto shown = std::find_if(failures.begin(), failures.end(), [&](const RecordingFailure& f) {
            return !job->fromLiveText || f.kind == RecordingFailure::Kind::file;
        });
        recordingNote =
            recordingProblem(shown != failures.end() ? *shown : failures.front(), job->fromLiveText);
    }
    // Having no words is not a failure: it shows the recording note if there is one, and otherwise
    // asks the user to speak louder.
    if (job->failure || job->texts.exact.empty()) {
        // A newer dictation owns the screen: an older one that produced nothing just goes.
        if (current) {
            c_.session.setTransformStatus(std::nullopt);
            if (job->failure) {
                c_.session.setLastError("Transcription failed: " + *job->failure);
                c_.ports.hud->showMessage("Transcription failed");
                c_.ports.sounds->play(SystemSound::basso);
            } else {
                c_.session.setLastError(
                    recordingNote.value_or("I didn\u2019t catch any words. Try speaking a little louder."));
                c_.ports.hud->showMessage("No speech detected");
                c_.session.setUiState(UIState::idle);
                c_.visuals.requestIconRedraw(true);
            }
        }
        endStep(*job);
        return;
    }
    const OutputMode mode = c_.settings.outputMode();
    if (current) {
        c_.session.setTransformStatus(std::string(processingStatus(mode, job->modelAvailable)));
        if (recordingNote) {
            c_.session.setLastError(recordingNote);
        }
    }
    auto deliver = [this, job, mode] {
        // A result without a clean text is delivered with its exact text in both fields.
        BaseTexts texts = job->texts;
        if (texts.clean.empty()) {
            texts.clean = texts.exact;
        }
        // The pipeline checks isCurrent itself and calls endStep when it is done, which removes
        // the file.
        pipeline_.applyFreshResult(
            std::move(texts), job->transcription.confidenceIssues,
            job->target ? job->target->target : std::nullopt, job->duration, mode, job->modelAvailable,
            [this, job] { return isCurrent(*job); }, [this, job] { endStep(*job); });
    };
    // A result that is ready before the target is known waits here. The capture completion then
    // runs deliver.
    if (job->target && !job->target->known) {
        job->target->whenKnown = deliver;
    } else {
        deliver();
    }
}

void DictationSession::endStep(const Finishing& job) {
    // Only the current job moves processing to idle, so an older job cannot end a newer
    // dictation's state. The file is removed in every case.
    if (isCurrent(job) && c_.session.uiState() == UIState::processing) {
        c_.session.setUiState(UIState::idle);
        c_.visuals.requestIconRedraw(true);
    }
    std::error_code ignored;
    std::filesystem::remove(job.file, ignored);
    finishingFiles_.erase(job.file);
    debugTrace::line("finished");
}

void DictationSession::cancelRecording() {
    c_.ports.hud->hide();
    const std::string token = recordingToken_.value_or(std::string());
    recordingToken_.reset();
    pipeline_.cancelPostRecordingTransform();  // the result it would bring back is being dismissed
    auto pump = std::move(liveAudioTask_);
    // The flag is set at once so the pump stops reading. The join happens later, on the live
    // worker.
    if (pump) {
        pump->cancelled = true;
    }
    c_.ports.recorder->cancel();
    // mutable lets the captured pass be reset inside the task, before the pump is joined and the
    // live session is cancelled.
    liveWorker_->post([this, token, pump, pass = std::exchange(accuratePass_, nullptr)]() mutable {
        pass.reset();  // stopped first: its recording is gone
        if (pump) {
            pump->join();
        }
        cancelLiveFor(token);
    });
    recordingStartedAt_.reset();
    recordingInsertionTarget_.reset();
    pipeline_.forgetResult();
    c_.session.setUiState(UIState::idle);
    c_.visuals.requestIconRedraw(true);
    startAmbientMeterIfPossible();
}

void DictationSession::startAmbientMeterIfPossible() {
    // Starts only with a meter, microphone permission and a visible surface, and never while a
    // recording runs. A start failure is only logged.
    if (!c_.ports.ambientMeter || !c_.settings.micAuthorized() || !isSurfaceVisible() ||
        c_.session.uiState() == UIState::recording || c_.ports.recorder->isRecording()) {
        return;
    }
    try {
        c_.ports.ambientMeter->start();
    } catch (const std::exception& e) {
        log::info(std::string("Vadavuv Kivo ambient meter could not start: ") + e.what());
    }
}

void DictationSession::stopAmbientMeter() {
    if (c_.ports.ambientMeter && c_.ports.ambientMeter->isRunning()) {
        c_.ports.ambientMeter->stop();  // it sends the silent frame itself
    }
}

void DictationSession::updateAudioVisualFrame(float level, const WaveformFrame& frame,
                                              std::string_view source) {
    // Marks a recording frame whose level and every sample are zero. Ambient frames are never
    // marked.
    const bool silentRecorderFrame =
        source == "recording" && level == 0 &&
        std::all_of(frame.full.begin(), frame.full.end(), [](float s) { return s == 0; });
    c_.visuals.update(level, frame, silentRecorderFrame);
    // Each line is logged once per session: first any frame, then the first later frame above
    // 0.04. Because of else-if, the very first frame never counts as audible.
    if (!hasLoggedAudioBuffer_) {
        hasLoggedAudioBuffer_ = true;
        log::info("Vadavuv Kivo microphone callback active (source=" + std::string(source) + ")");
    } else if (!hasLoggedAudibleInput_ && level > 0.04f) {
        hasLoggedAudibleInput_ = true;
        char line[160];
        // The string_view is printed with %.*s and its length, so no terminating zero is needed.
        // Longer text is cut at 159 characters.
        std::snprintf(line, sizeof line, "Vadavuv Kivo audible input detected (source=%.*s, level=%.3f)",
                      static_cast<int>(source.size()), source.data(), static_cast<double>(level));
        log::info(line);
    }
}

}  // namespace duzuruz
