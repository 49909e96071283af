/*
 * Ties one microphone capture to three consumers. Each block the capture delivers on the audio
 * thread goes to a RecordingFile, the visualization pipeline and, as a detached copy, the live
 * stream. start() prepares the capture, creates a temporary CAF file and the stream, and resets
 * the counters before starting the capture. stop() halts the capture before finishing the stream
 * and the file, so no block reaches a finished consumer. Atomics and a mutex share the counters
 * and the overrun flag between the audio thread and the controller.
 */
#include "services/audio/AudioRecorder.hpp"

#include "core/storage/AppPaths.hpp"
#include "core/storage/Uuid.hpp"

#include <cerrno>
#include <utility>

namespace duzuruz {

namespace fs = std::filesystem;

// Failures of the capture and of the file both go through onFailure_, so one handler sees either.
AudioRecorder::AudioRecorder()
    : capture_([this](const AudioBuffer& buffer) { handleBuffer(buffer); },
               [this](const Error& error) { onFailure_(error); }),
      visualization_([this](float level, const WaveformFrame& frame) { onVisualFrame_(level, frame); }) {}

AudioRecorder::~AudioRecorder() {
    cancel();
    capture_.stop();  // before the pipeline and file it feeds go away
}

std::shared_ptr<LiveAudioStream> AudioRecorder::start() {
    // A second start() hands back an already finished stream rather than opening another file.
    if (isRecording_) {
        auto ended = std::make_shared<LiveAudioStream>();
        ended->finish();
        return ended;
    }
    // Taken before prepare(), so firstBufferAfter includes connecting and opening the device.
    startedAt_ = std::chrono::steady_clock::now();
    firstBufferNanoseconds_ = 0;
    const AudioFormat format = capture_.prepare();
    // Written as not greater than zero, so a NaN rate is rejected too.
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        capture_.stop();
        throw Error(ProgramCode::recorderNoInput, "No microphone input available");
    }
    const fs::path url = AppPaths::temporaryDirectory() / ("project-kivo-" + Uuid::make() + ".caf");
    try {
        file_ = RecordingFile::create(url, format, [this](const Error& error) { onFailure_(error); });
    } catch (const Error&) {
        capture_.stop();
        throw;
    }
    {
        // The capture is not running yet, but streamingOverrun_ is still touched only under its
        // lock.
        std::lock_guard guard(streamStateLock_);
        streamingOverrun_ = false;
    }
    outputStream_ = std::make_shared<LiveAudioStream>();
    visualization_.reset();
    currentFileURL_ = url;
    framesCaptured_ = 0;
    slowestHandlerNanoseconds_ = 0;
    framesWritten_ = 0;
    fileAppendFailed_ = false;
    try {
        capture_.start();
    } catch (const Error&) {
        // Undone in reverse order (capture, stream, file object, then the file on disk), so a
        // failed start leaves nothing behind.
        capture_.stop();
        outputStream_->finish();
        outputStream_.reset();
        file_->finish();
        file_.reset();
        std::error_code ignored;
        fs::remove(url, ignored);
        currentFileURL_.reset();
        throw;
    }
    isRecording_ = true;
    return outputStream_;
}

void AudioRecorder::handleBuffer(const AudioBuffer& buffer) {
    const auto began = std::chrono::steady_clock::now();
    // A block that cannot be queued is missing from the file: say so once, as a failed write would.
    if (file_ && !file_->append(buffer) && !fileAppendFailed_.exchange(true)) {
        onFailure_(Error("File", ENOMEM, "Write recording failed (could not queue audio)"));
    }
    // The visualization gets every block, whether or not the file accepted it.
    visualization_.consume(buffer);
    if (outputStream_) {
        // A true result from yield sets the overrun flag, which stays set until
        // takeStreamingOverrun() reads it.
        if (auto copy = buffer.detachedCopy(); copy && outputStream_->yield(std::move(*copy))) {
            std::lock_guard guard(streamStateLock_);
            streamingOverrun_ = true;
        }
    }
    // fetch_add returns the count before this block, so zero marks the recording's first block.
    if (framesCaptured_.fetch_add(buffer.frameLength()) == 0) {
        firstBufferNanoseconds_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(began - startedAt_).count();
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    // Only the audio thread writes this maximum, so a relaxed load and store keep the largest time
    // seen.
    if (spent.count() > slowestHandlerNanoseconds_.load(std::memory_order_relaxed)) {
        slowestHandlerNanoseconds_.store(spent.count(), std::memory_order_relaxed);
    }
}

std::optional<fs::path> AudioRecorder::stop() {
    if (!isRecording_) {
        return std::nullopt;
    }
    capture_.stop();  // no buffer arrives after this
    if (outputStream_) {
        outputStream_->finish();
        outputStream_.reset();
    }
    visualization_.reset();
    // One silent frame resets the displays once the pipeline has stopped producing.
    onVisualFrame_(0, WaveformFrame::zero());
    isRecording_ = false;
    // finish() gives the frames actually in the file, which can be fewer than framesCaptured_ when
    // appends failed.
    framesWritten_ = file_->finish();
    file_.reset();
    auto url = std::move(currentFileURL_);
    // A moved-from optional stays engaged, so reset() is needed for currentFile() to report none.
    currentFileURL_.reset();
    return url;
}

void AudioRecorder::cancel() {
    // stop() returns a path only when a recording ran, so cancel() while idle deletes nothing.
    if (const auto url = stop()) {
        std::error_code ignored;
        fs::remove(*url, ignored);
    }
}

bool AudioRecorder::takeStreamingOverrun() {
    std::lock_guard guard(streamStateLock_);
    // Reads and clears in one step under the lock, so an overrun set by the audio thread between
    // read and clear is not lost.
    return std::exchange(streamingOverrun_, false);
}

AudioRecorder::Statistics AudioRecorder::statistics() const {
    return {framesCaptured_.load(), framesWritten_,
            std::chrono::nanoseconds(slowestHandlerNanoseconds_.load()),
            std::chrono::nanoseconds(firstBufferNanoseconds_.load())};
}

void AudioRecorder::setOnVisualFrame(VisualFrameHandler handler) {
    onVisualFrame_.set(std::move(handler));
}

void AudioRecorder::setOnFailure(FailureHandler handler) {
    onFailure_.set(std::move(handler));
}

bool AudioRecorder::requestMicrophoneAccess() {
    try {
        // The probe has no handlers and only opens a paused stream, which its destructor tears
        // down without ever starting it.
        AudioInputCapture probe({});
        const AudioFormat format = probe.prepare();
        return format.sampleRate > 0 && format.channelCount > 0;
    } catch (const Error&) {
        return false;
    }
}

void AudioRecorder::cleanupAbandonedRecordings(const std::optional<fs::path>& directory,
                                               fs::file_time_type now) {
    std::error_code error;
    const fs::path folder = directory ? *directory : AppPaths::temporaryDirectory();
    auto entries = fs::directory_iterator(folder, error);
    if (error) {
        return;
    }
    // Files last changed before one hour before now are removed: with now at 12:00, a file written
    // at 10:59 goes and one written at 11:30 stays.
    const auto cutoff = now - std::chrono::hours(1);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || !name.starts_with("project-kivo-") ||
            entry.path().extension() != ".caf") {
            continue;
        }
        std::error_code dateError;
        const auto changed = entry.last_write_time(dateError);
        // An entry whose time cannot be read is kept.
        if (!dateError && changed < cutoff) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace duzuruz
