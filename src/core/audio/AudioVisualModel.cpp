#include "core/audio/AudioVisualModel.hpp"

#include <algorithm>
#include <cmath>

namespace duzuruz {

namespace {

// A NaN from a faulty device would otherwise survive std::clamp and reach the drawing code.
double clamped(float value, double lowest, double highest) {
    return std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), lowest, highest);
}

}  // namespace

void AudioVisualModel::update(float level, const WaveformFrame& frame) {
    Snapshot next;
    std::transform(frame.full.begin(), frame.full.end(), next.waveform.begin(),
                   [](float v) { return clamped(v, -1, 1); });
    std::transform(frame.spectrum.begin(), frame.spectrum.end(), next.spectrum.begin(),
                   [](float v) { return clamped(v, 0, 1); });
    next.level = clamped(level, 0, 1);
    snapshot_ = next;
}

}  // namespace duzuruz
