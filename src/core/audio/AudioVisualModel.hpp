#pragma once

#include "core/audio/WaveformFrame.hpp"

#include <array>

namespace duzuruz {

// The latest visual state the views draw: waveform, spectrum and level, widened and clamped. The interface
// layer wraps it in an observable; this is the plain snapshot and its update rule.
class AudioVisualModel {
  public:
    struct Snapshot {
        std::array<double, WaveformFrame::sampleCount> waveform{};  // -1 to 1
        std::array<double, WaveformFrame::binCount> spectrum{};     // 0 to 1
        double level = 0;                                           // 0 to 1

        bool operator==(const Snapshot&) const = default;
    };

    const Snapshot& snapshot() const { return snapshot_; }

    // Replaces the snapshot with the frame's `full` waveform, its spectrum and the level, each clamped to its
    // range; a value that is not a number counts as 0.
    void update(float level, const WaveformFrame& frame);

  private:
    Snapshot snapshot_;
};

}  // namespace duzuruz
