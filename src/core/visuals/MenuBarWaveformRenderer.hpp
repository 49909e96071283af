#pragma once

#include <array>
#include <iosfwd>
#include <span>

namespace duzuruz {

// The seven bar heights of the menu-bar waveform icon. Drawing them belongs to the interface layer.
class MenuBarWaveformRenderer {
  public:
    static constexpr size_t barCount = 7;
    using Heights = std::array<float, barCount>;  // each 0 to 1, left to right

    // The hill-shaped resting heights for no samples; otherwise each bar mixes the energy of its own and its
    // mirror bucket, so the icon is always symmetric, and loud input lifts every bar.
    static Heights displayAmplitudes(std::span<const float> samples);

    // Prints one line; true when the resting shape and a test tone give sensible symmetric heights.
    static bool runSelfTest(std::ostream& out);
};

}  // namespace duzuruz
