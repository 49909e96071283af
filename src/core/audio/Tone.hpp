#pragma once

#include "core/audio/AudioBuffer.hpp"

namespace duzuruz {

// Fills every channel of a float buffer's valid frames with amplitude·sin(phase + 2π·frequency·k/rate). The
// self-tests, tests and benchmarks feed the audio paths with it; a start phase continues a tone across
// blocks.
void fillSine(AudioBuffer& buffer, float amplitude, float frequency, double startPhase = 0);

// A float buffer of `frames` frames in `format` (its sample format is taken as float32), filled by fillSine.
AudioBuffer toneBuffer(AudioFormat format, uint32_t frames, float amplitude, float frequency,
                       double startPhase = 0);

}  // namespace duzuruz
