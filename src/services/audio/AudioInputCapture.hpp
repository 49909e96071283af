#pragma once

#include "core/Error.hpp"
#include "core/audio/AudioBuffer.hpp"
#include "services/audio/AudioInputDeviceRouter.hpp"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duzuruz {

class PulseConnection;

// One record stream on the microphone the router chooses, in the source's own rate and channel count as
// interleaved float32. Nothing is converted or mixed. prepare() opens the stream paused; the owner starts
// it. Blocks and failures arrive on the sound server's loop thread (the audio thread): handlers must not
// block and must not call back into the capture.
class AudioInputCapture {
  public:
    // One captured block, in a buffer the capture reuses: copy what you keep.
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    // The stream failed after it was prepared (the server went away, the source disappeared). Once.
    using FailureHandler = std::function<void(const Error&)>;

    explicit AudioInputCapture(BufferHandler onBuffer, FailureHandler onFailure = {});
    ~AudioInputCapture();
    AudioInputCapture(const AudioInputCapture&) = delete;
    AudioInputCapture& operator=(const AudioInputCapture&) = delete;

    // Tears down any earlier stream, then connects and opens a paused stream. Throws the error of the step
    // that failed: "Connect to sound server", "Find microphone", "Read microphone format",
    // "Create microphone format", "Allocate microphone buffer", "Select <device name>".
    AudioFormat prepare();
    // Starts a prepared stream; throws "Start microphone". The owner stops the capture on failure.
    void start();
    // Idempotent. When it returns no handler runs any more. Not from a handler.
    void stop();

    bool isStarted() const { return isStarted_; }
    const std::optional<AudioFormat>& format() const { return format_; }
    const std::optional<AudioInputDeviceRouter::Device>& device() const { return device_; }

  private:
    struct Failure {
        std::string step;
        int code;
    };
    std::optional<Failure> openStream();
    void readAvailable();
    void streamStateChanged();

    BufferHandler onBuffer_;
    FailureHandler onFailure_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    std::optional<AudioFormat> format_;
    std::optional<AudioInputDeviceRouter::Device> device_;
    std::optional<AudioBuffer> renderBuffer_;  // made once per prepare(); every block reuses it
    size_t frameBytes_ = 0;
    bool isStarted_ = false;
    bool failureReported_ = false;  // loop thread only
};

}  // namespace duzuruz
