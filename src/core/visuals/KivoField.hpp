#pragma once

#include "core/session/UIState.hpp"

#include <cstddef>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace duzuruz {

// The main window's particle field without its drawing: 1152 drifting points that gather along the contour of
// the live spectrum, over faint guide rows and a dotted grid, tinted by the controller's state.
// Deterministic: the particles come from a hash, and time only enters through `frame(now)`.
//
// `update` may be called from any thread; only the inputs it stores are shared, under a lock. Everything else
// belongs to the thread that calls `frame`.
class KivoFieldSimulation {
  public:
    static constexpr size_t sampleCount = 384;
    static constexpr size_t spectrumCount = 192;
    static constexpr size_t particleCount = 1152;
    static constexpr size_t sparkEvery = 17;  // every 17th particle is drawn as a bright spark

    // Points per layer, in drawing order.
    static constexpr size_t guideRowPoints = 6 * 60 + 120;
    static constexpr size_t gridPoints = 17 * 9;
    static constexpr size_t markerPoints = 2 * 17;
    static constexpr size_t backgroundPoints = guideRowPoints + gridPoints + markerPoints;
    static constexpr size_t glowPoints = 4;
    static constexpr size_t ringCount = 3;
    static constexpr size_t ringPoints = ringCount * 144;
    static constexpr size_t spectrumTraceColumns = 96;
    static constexpr size_t spectrumTracePoints = 2 * spectrumTraceColumns;  // above and below the centre
    static constexpr size_t waveTracePoints = 128;
    static constexpr size_t pointCount =
        backgroundPoints + glowPoints + ringPoints + spectrumTracePoints + waveTracePoints + particleCount;

    // Time step bounds: a stalled frame cannot make the field jump, a burst of frames cannot freeze it.
    static constexpr double minimumStep = 1.0 / 120;
    static constexpr double maximumStep = 1.0 / 30;

    struct Color {
        float r, g, b;
        bool operator==(const Color&) const = default;
    };
    struct Palette {
        Color deep, primary, highlight;
    };

    struct Particle {
        float x, y;        // clip space, -1 to 1
        float vx, vy;      // per second
        float s0, s1, s2;  // seed, each 0 to 1
        bool operator==(const Particle&) const = default;
    };

    // One vertex for the graphics processor: centre in clip space, diameter in pixels (before the screen's
    // pixel ratio), then straight (not premultiplied) colour.
    struct RenderPoint {
        float x, y, size, reserved;
        float r, g, b, a;
    };
    static_assert(sizeof(RenderPoint) == 32 && std::is_standard_layout_v<RenderPoint>);

    // `now` is the monotonic clock in seconds; the first frame measures its step from it.
    explicit KivoFieldSimulation(double now);

    // Stores the latest input: the waveform clamped to -1..1, the spectrum and the level to 0..1; a value
    // that is not a number counts as 0. Any lengths; the field resamples them.
    void update(std::span<const float> samples, std::span<const float> spectrum, float level, UIState state);
    void update(std::span<const double> samples, std::span<const double> spectrum, double level,
                UIState state);

    // Advances the field to `now` and fills `points` (cleared first; its storage is reused, so a warm frame
    // allocates nothing).
    void frame(double now, std::vector<RenderPoint>& points);

    float displayedLevel() const { return displayedLevel_; }
    double elapsed() const { return elapsed_; }
    UIState lifecycle() const { return lifecycle_; }
    std::span<const Particle> particles() const { return particles_; }
    std::span<Particle> particles() { return particles_; }
    std::span<const float> wave() const { return wave_; }
    std::span<float> wave() { return wave_; }
    std::span<const float> spectrumWave() const { return spectrumWave_; }
    std::span<float> spectrumWave() { return spectrumWave_; }

    static Palette palette(UIState state);

    // fract(sin(n · 12.9898) · 43758.547) in single precision.
    static float hash(float n);
    static Particle makeParticle(size_t index);

    // Linear interpolation at t (clamped to 0..1) across the values; 0 for none.
    static float sampleValue(std::span<const float> values, float t);
    // The smoothed waveform at t, clamped to 0..0.9999.
    float waveValue(float t) const;
    // Moves every target entry a `blend` fraction towards the source resampled to the target's length.
    static void trackWave(std::span<float> target, std::span<const float> source, float blend);
    // Root mean square of the entries from ⌊from·n⌋ to before ⌊to·n⌋ (at least one entry); 0 for none.
    static float spectrumBandEnergy(std::span<const float> values, float from, float to);
    float spectrumBandEnergy(float from, float to) const {
        return spectrumBandEnergy(spectrumWave_, from, to);
    }
    // The height of the contour for a spectrum value: soft-saturating, at most 0.62.
    static float contour(float value);

    void simulateParticles(float level, UIState state, float dt);
    void makeRenderPoints(float level, UIState state, std::vector<RenderPoint>& points) const;
    // The spectrum's contour above and below the centre, each column coloured by its band.
    static void appendSpectrumTrace(std::span<const float> spectrum, Color low, Color mid, Color high,
                                    float energy, std::vector<RenderPoint>& points);

  private:
    struct Inputs {
        std::vector<float> samples;
        std::vector<float> spectrum;
        float level = 0;
        UIState state = UIState::idle;
    };

    template <typename T>
    void store(std::span<const T> samples, std::span<const T> spectrum, T level, UIState state);

    std::mutex lock_;
    Inputs inputs_;  // guarded by lock_
    Inputs frameInputs_;

    float displayedLevel_ = 0;
    UIState lifecycle_ = UIState::idle;
    std::vector<float> wave_;
    std::vector<float> spectrumWave_;
    std::vector<Particle> particles_;
    double lastFrameTime_;
    double elapsed_ = 0;
};

}  // namespace duzuruz
