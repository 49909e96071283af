/*
 * Capture buffers go straight into the visualization pipeline, and the pipeline's level and
 * waveform frames go out through the guarded handler. start() asks the capture for its format
 * first and refuses one without a positive rate or with no channels. It then resets the pipeline
 * and starts the capture. stop() undoes this in reverse and ends with one silent frame.
 */
#include "services/audio/AmbientAudioMeter.hpp"

#include "core/Error.hpp"
#include "core/Log.hpp"

#include <cstdio>

namespace duzuruz {

AmbientAudioMeter::AmbientAudioMeter()
    : capture_([this](const AudioBuffer& buffer) { visualization_.consume(buffer); }),
      visualization_([this](float level, const WaveformFrame& frame) { onVisualFrame_(level, frame); }) {}

AmbientAudioMeter::~AmbientAudioMeter() {
    capture_.stop();  // before the pipeline it feeds goes away
}

void AmbientAudioMeter::start() {
    if (isRunning_) {
        return;
    }
    const AudioFormat format = capture_.prepare();
    // The negated comparison rejects a NaN rate as well as zero or negative ones.
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        capture_.stop();
        throw Error(ProgramCode::meterNoInput, "No microphone input available");
    }
    visualization_.reset();
    try {
        capture_.start();
    } catch (const Error&) {
        // The half-started capture is stopped before rethrowing, so isRunning_ stays false and a
        // later start() begins from scratch.
        capture_.stop();
        throw;
    }
    isRunning_ = true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Vadavuv Kivo ambient microphone engine started (sampleRate=%.0f, channels=%u)",
                  format.sampleRate, format.channelCount);
    log::info(line);
}

void AmbientAudioMeter::stop() {
    if (!isRunning_) {
        return;
    }
    capture_.stop();
    visualization_.reset();
    isRunning_ = false;
    // Sent after the capture has stopped, so no analysis frame can follow the silent one from this
    // run.
    onVisualFrame_(0, WaveformFrame::zero());
}

void AmbientAudioMeter::setOnVisualFrame(VisualFrameHandler handler) {
    onVisualFrame_.set(std::move(handler));
}

}  // namespace duzuruz
