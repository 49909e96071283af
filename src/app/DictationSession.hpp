#pragma once

#include "app/ControllerContext.hpp"
#include "app/SerialWorker.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace duzuruz {

class ResultPipeline;

// One dictation from the key to the two base texts of its result: starting the recorder and the live
// captions, stopping and transcribing the complete recording, cancelling, and the waveform frames.
// Main thread only; the recogniser runs on two workers of its own (live and file), the accurate pass
// over the recording file on a thread of its own while it is written, and work of an ended dictation is
// neutralised by its token.
class DictationSession : public QObject {
  public:
    DictationSession(ControllerContext context, ResultPipeline& pipeline);
    ~DictationSession() override;

    void startRecording();
    void stopAndTranscribe();
    void cancelRecording();
    void startAmbientMeterIfPossible();
    void stopAmbientMeter();
    void updateAudioVisualFrame(float level, const WaveformFrame& frame, std::string_view source);

    // Loads the speech model on the live worker; a dictation that starts first simply waits behind it.
    // `done` gets the problem, if any, on the main thread.
    void prepareRecognizer(std::function<void(std::optional<std::string>)> done);
    // A new language: later dictations use it; the model is made sure of in the background.
    void setLocale(const std::string& locale);

    // Whether a window or panel that shows the live waveform is on screen (the ambient meter's rule).
    std::function<bool()> isSurfaceVisible = [] { return false; };

    bool isRecording() const { return recordingToken_.has_value(); }

  private:
    struct LivePump;
    struct TargetSlot;
    struct Finishing;

    // The recorder reported a failure while recording: the user hears and reads of it at once.
    void recordingFailed(const RecordingFailure& failure);
    void liveStart(const std::string& token);
    void liveStarted(const std::string& token, std::shared_ptr<LiveAudioStream> stream,
                     const std::optional<std::string>& problem, std::shared_ptr<AccuratePass> pass);
    // Lets `pass` go on the live worker, where stopping it may take its moment.
    void discard(std::shared_ptr<AccuratePass> pass);
    void finalize(std::shared_ptr<Finishing> job);
    void finishDictation(std::shared_ptr<Finishing> job);
    // File worker: the pass that followed the recording, else (or when it failed) the whole file.
    static DetailedTranscription accurateTranscription(Finishing& job, RecognizerPort& recognizer,
                                                       const std::filesystem::path& directory);
    // Whether the dictation is still the one on screen: no newer one started and none is recording.
    bool isCurrent(const Finishing& job) const;
    void endStep(const Finishing& job);
    // Live worker only: the recogniser's live session belongs to one dictation at a time.
    std::string finishLiveFor(const std::string& token);
    void cancelLiveFor(const std::string& token);

    ControllerContext c_;
    ResultPipeline& pipeline_;
    std::optional<std::string> recordingToken_;
    std::optional<std::chrono::steady_clock::time_point> recordingStartedAt_;
    std::shared_ptr<TargetSlot> recordingInsertionTarget_;
    std::shared_ptr<LivePump> liveAudioTask_;
    std::shared_ptr<AccuratePass> accuratePass_;  // of the running recording
    bool hasLoggedAudioBuffer_ = false;
    bool hasLoggedAudibleInput_ = false;
    uint64_t dictations_ = 0;  // dictations started so far
    std::set<std::filesystem::path> finishingFiles_;
    std::string liveSessionToken_;  // live worker only
    std::unique_ptr<SerialWorker> liveWorker_;
    std::unique_ptr<SerialWorker> fileWorker_;
};

}  // namespace duzuruz
