/*
 * One function-local static frame, all zeros, built on first use.
 */
#include "core/audio/WaveformFrame.hpp"

namespace duzuruz {

const WaveformFrame& WaveformFrame::zero() {
    static const WaveformFrame silent;
    return silent;
}

}  // namespace duzuruz
