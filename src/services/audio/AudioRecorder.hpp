#pragma once

#include "core/Error.hpp"
#include "core/GuardedCallback.hpp"
#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/LiveAudioStream.hpp"
#include "core/audio/WaveformFrame.hpp"
#include "services/audio/AudioInputCapture.hpp"
#include "services/audio/RecordingFile.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace duzuruz {

// One dictation's audio, three ways at once: a CAF file of everything the microphone delivered, a live
// stream of the newest buffers for captions, and visual frames for the displays. start(), stop() and
// cancel() belong to the controller's thread.
class AudioRecorder {
  public:
    using VisualFrameHandler = std::function<void(float level, const WaveformFrame& frame)>;
    using FailureHandler = std::function<void(const Error&)>;

    struct Statistics {
        uint64_t framesCaptured = 0;                       // delivered by the microphone
        uint64_t framesWritten = 0;                        // in the file
        std::chrono::nanoseconds slowestBufferHandler{0};  // the longest the audio thread spent with us
        std::chrono::nanoseconds firstBufferAfter{0};      // from the call of start() to the first block
    };

    AudioRecorder();
    ~AudioRecorder();  // cancels a running recording
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens the microphone and starts recording to a new file. While already recording, returns a stream
    // that has ended and changes nothing. Throws the capture's errors, "No microphone input available"
    // (code 1), or the file's creation error; afterwards nothing is left open and no file remains.
    std::shared_ptr<LiveAudioStream> start();
    // Stops, finishes the live stream and the file, sends one silent frame, and hands over the file; none
    // when not recording.
    std::optional<std::filesystem::path> stop();
    // Stops and deletes the file.
    void cancel();

    bool isRecording() const { return isRecording_; }
    // The file the running recording is written to.
    const std::optional<std::filesystem::path>& currentFile() const { return currentFileURL_; }
    // The live stream lost buffers since the last start or hand-over. Reading clears it.
    bool takeStreamingOverrun();
    // Of the last recording, complete once stop() has returned.
    Statistics statistics() const;

    // Receives every visual frame (on the analysis thread) and the silent frame of stop() (on its caller).
    void setOnVisualFrame(VisualFrameHandler handler);
    // Told when the microphone fails during a recording (on the audio thread) or the file cannot be written
    // (on the writing thread, or on the audio thread when a block cannot be queued for it). The recording
    // goes on holding what it has; stop() still hands it over, and framesWritten shows what is missing.
    void setOnFailure(FailureHandler handler);

    // Whether a recording stream can be opened on some microphone: Linux desktops have no per-application
    // permission, so this is the whole question.
    static bool requestMicrophoneAccess();
    // Removes "project-kivo-*.caf" files in `directory` (default: the temporary directory) that were last
    // changed more than an hour before `now`. Hidden files stay.
    static void cleanupAbandonedRecordings(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

  private:
    void handleBuffer(const AudioBuffer& buffer);  // audio thread

    // First, so they outlive the threads below that call them.
    GuardedCallback<float, const WaveformFrame&> onVisualFrame_;
    GuardedCallback<const Error&> onFailure_;
    AudioInputCapture capture_;
    AudioVisualizationPipeline visualization_;
    std::unique_ptr<RecordingFile> file_;
    std::shared_ptr<LiveAudioStream> outputStream_;
    std::mutex streamStateLock_;  // guards streamingOverrun_
    bool streamingOverrun_ = false;
    std::optional<std::filesystem::path> currentFileURL_;
    bool isRecording_ = false;

    std::atomic<uint64_t> framesCaptured_{0};
    std::atomic<int64_t> slowestHandlerNanoseconds_{0};
    std::chrono::steady_clock::time_point startedAt_;
    std::atomic<int64_t> firstBufferNanoseconds_{0};
    uint64_t framesWritten_ = 0;
    std::atomic<bool> fileAppendFailed_{false};
};

}  // namespace duzuruz
