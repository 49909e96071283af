#pragma once

#include "core/GuardedCallback.hpp"
#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/WaveformFrame.hpp"
#include "services/audio/AudioInputCapture.hpp"

#include <functional>

namespace duzuruz {

// Keeps the waveform moving while no dictation runs: a capture of its own that only feeds its own pipeline
// and records nothing. start() and stop() belong to the controller's thread.
class AmbientAudioMeter {
  public:
    using VisualFrameHandler = std::function<void(float level, const WaveformFrame& frame)>;

    AmbientAudioMeter();
    ~AmbientAudioMeter();
    AmbientAudioMeter(const AmbientAudioMeter&) = delete;
    AmbientAudioMeter& operator=(const AmbientAudioMeter&) = delete;

    // Does nothing while running. Throws the capture's errors or "No microphone input available" (code 2).
    void start();
    // Stops and sends one silent frame; nothing when not running.
    void stop();
    bool isRunning() const { return isRunning_; }

    // Receives every frame (on the analysis thread) and the silent frame of stop() (on its caller).
    void setOnVisualFrame(VisualFrameHandler handler);

  private:
    // First, so they outlive the threads below that call them.
    GuardedCallback<float, const WaveformFrame&> onVisualFrame_;
    AudioInputCapture capture_;
    AudioVisualizationPipeline visualization_;
    bool isRunning_ = false;
};

}  // namespace duzuruz
