#pragma once

#include "core/audio/AudioBuffer.hpp"

namespace duzuruz {

// Fills every channel of a float buffer's valid frames with amplitude·sin(2π·frequency·k/rate). The
// self-tests and benchmarks feed the analysis with it.
void fillSine(AudioBuffer& buffer, float amplitude, float frequency);

}  // namespace duzuruz
