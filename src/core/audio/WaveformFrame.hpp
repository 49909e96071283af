#pragma once

#include <array>
#include <cstddef>

namespace duzuruz {

// What the displays draw for one block of audio.
struct WaveformFrame {
    static constexpr size_t sampleCount = 384;
    static constexpr size_t binCount = 192;
    using Samples = std::array<float, sampleCount>;  // -1 to 1, one value per time bucket
    using Spectrum = std::array<float, binCount>;    // 0 to 1, log frequency, bin 0 at 60 Hz

    Samples full{};  // the whole signal above about 25 Hz
    Samples low{};   // below about 220 Hz
    Samples mid{};   // about 220 Hz to 2500 Hz
    Samples high{};  // above about 2500 Hz
    Spectrum spectrum{};

    // The shared silent frame.
    static const WaveformFrame& zero();

    bool operator==(const WaveformFrame&) const = default;
};

}  // namespace duzuruz
