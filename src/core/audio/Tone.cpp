#include "core/audio/Tone.hpp"

#include <cmath>

namespace duzuruz {

void fillSine(AudioBuffer& buffer, float amplitude, float frequency) {
    // The phase in double: 2π·f·k reaches 10^8 within a second of audio, where a float has no fraction left.
    const double step = 6.283185307179586 * frequency / buffer.sampleRate();
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        const auto samples = buffer.channel<float>(c);
        for (size_t k = 0; k < samples.count; ++k) {
            samples[k] = amplitude * static_cast<float>(std::sin(step * static_cast<double>(k)));
        }
    }
}

}  // namespace duzuruz
