#pragma once

#include "core/audio/AudioVisualModel.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <QObject>

#include <vector>

namespace duzuruz {

// What the waveform views draw: the latest visual snapshot and the samples of the menu-bar icon. Main
// thread only. Frames arrive at audio rate, so views throttle their own redraws; `iconRedraw` says when
// the icon must be drawn now (`forced`, a state change) or may be (a new frame).
class VisualState : public QObject {
    Q_OBJECT

  public:
    VisualState() : menuBarWaveform_(WaveformFrame::sampleCount, 0.0f) {}

    const AudioVisualModel::Snapshot& snapshot() const { return model_.snapshot(); }
    const std::vector<float>& menuBarWaveform() const { return menuBarWaveform_; }

    void update(float level, const WaveformFrame& frame, bool keepIconSamples);
    void requestIconRedraw(bool forced) { emit iconRedraw(forced); }

  signals:
    void changed();
    void iconRedraw(bool forced);

  private:
    AudioVisualModel model_;
    std::vector<float> menuBarWaveform_;
};

}  // namespace duzuruz
