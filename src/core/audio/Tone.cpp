#include "core/audio/Tone.hpp"

#include <cmath>
#include <new>

namespace duzuruz {

void fillSine(AudioBuffer& buffer, float amplitude, float frequency, double startPhase) {
    // The phase in double: 2π·f·k reaches 10^8 within a second of audio, where a float has no fraction left.
    const double step = 6.283185307179586 * frequency / buffer.sampleRate();
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        const auto samples = buffer.channel<float>(c);
        for (size_t k = 0; k < samples.count; ++k) {
            samples[k] = amplitude * static_cast<float>(std::sin(startPhase + step * static_cast<double>(k)));
        }
    }
}

AudioBuffer toneBuffer(AudioFormat format, uint32_t frames, float amplitude, float frequency,
                       double startPhase) {
    format.sampleFormat = SampleFormat::float32;
    auto buffer = AudioBuffer::make(format, frames);
    if (!buffer) {
        throw std::bad_alloc();
    }
    buffer->setFrameLength(frames);
    fillSine(*buffer, amplitude, frequency, startPhase);
    return *std::move(buffer);
}

}  // namespace duzuruz
