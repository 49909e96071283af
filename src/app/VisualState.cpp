/*
 * Updates the snapshot, refreshes icon samples unless told to keep them, and signals views.
 */
#include "app/VisualState.hpp"

namespace duzuruz {

void VisualState::update(float level, const WaveformFrame& frame, bool keepIconSamples) {
    model_.update(level, frame);
    if (!keepIconSamples) {
        menuBarWaveform_.assign(frame.full.begin(), frame.full.end());
    }
    emit changed();
    emit iconRedraw(false);
}

}  // namespace duzuruz
