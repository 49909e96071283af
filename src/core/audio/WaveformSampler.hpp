#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/audio/WaveformFrame.hpp"

#include <iosfwd>

namespace duzuruz::WaveformSampler {

// Loudness of the block's first float channel from 0 (-55 dBFS and below) to 1 (full scale), from at most
// about 512 evenly spaced samples. 0 for a block without float samples or frames.
float normalizedLevel(const AudioBuffer& buffer);

// The first float channel as 384 bucket means with their mean removed, clamped to -1..1; zeros for a block
// without float samples or frames.
WaveformFrame::Samples signedSamples(const AudioBuffer& buffer);

// Prints one line per check of the waveform analysis; true when all pass.
bool runSelfTest(std::ostream& out);

}  // namespace duzuruz::WaveformSampler
