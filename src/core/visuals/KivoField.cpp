/*
 * Simulates the animated particle field and flattens it into coloured render points each frame.
 * update stores sanitized samples, spectrum, level and state under lock_; frame copies them under
 * the same lock, advances time by a clamped step, eases the displayed level and both waves toward
 * the inputs, moves the particles and rebuilds the point list. Points sit in a space of roughly
 * −1…1 and take colours from the current state's palette.
 */
#include "core/visuals/KivoField.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duzuruz {

namespace {

using RenderPoint = KivoFieldSimulation::RenderPoint;
using Color = KivoFieldSimulation::Color;

// Band edges: spectrum energy and colours split into low, middle and high thirds at these
// positions.
constexpr float pi = std::numbers::pi_v<float>;
constexpr float third = 1.0f / 3.0f;
constexpr float twoThirds = 2.0f / 3.0f;

// Guide rows, grid and markers span this much of the width, centred.
constexpr float spanWidth = 1.97f;
// Half of spanWidth, so x = u * spanWidth + spanLeft maps u in 0…1 onto −0.985…0.985.
constexpr float spanLeft = -0.985f;

// Non-finite values (NaN, ±infinity) become 0 rather than being clamped to an end of the range;
// works for float and double inputs.
template <typename T>
float sanitized(T value, float low, float high) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return std::clamp(static_cast<float>(value), low, high);
}

void push(std::vector<RenderPoint>& points, float x, float y, float size, Color c, float alpha) {
    points.push_back({x, y, size, 0, c.r, c.g, c.b, alpha});
}

// Example: u = 0.5 lies in [1/3, 2/3) and takes `mid`.
Color byBand(float u, Color low, Color mid, Color high) {
    return u < third ? low : u < twoThirds ? mid : high;
}

// Seven guide rows at y = −0.66…0.66 (centre row 120 dots, the others 60 each), a 9 × 17 grid
// between y = −0.8 and 0.8, and two columns of 17 markers: 667 points in all.
void appendBackground(Color primary, std::vector<RenderPoint>& points) {
    for (int r = -3; r <= 3; ++r) {
        const bool centre = r == 0;
        const int step = centre ? 2 : 4;
        const float y = static_cast<float>(r) * 0.22f;
        for (int i = 0; i < 240; i += step) {
            const float x = static_cast<float>(i) / 239.0f * spanWidth + spanLeft;
            push(points, x, y, centre ? 1.15f : 0.82f, primary, centre ? 0.095f : 0.038f);
        }
    }
    for (int r = 0; r <= 16; r += 2) {
        const float y = static_cast<float>(r) * 0.0625f * 1.6f - 0.8f;
        for (int c = 0; c <= 16; ++c) {
            // 0.0625 is 1/16, so columns 0…16 cover the full span; every fourth column is drawn
            // larger and brighter.
            const float x = static_cast<float>(c) * 0.0625f * spanWidth + spanLeft;
            const bool major = c % 4 == 0;
            push(points, x, y, major ? 1.45f : 1.0f, primary, major ? 0.075f : 0.035f);
        }
    }
    // These are spanLeft + spanWidth / 3 and its mirror, the x positions where byBand switches
    // colour.
    for (const float x : {-0.32833f, 0.32833f}) {
        for (int k = 0; k <= 32; k += 2) {
            push(points, x, static_cast<float>(k) * 0.03125f * 1.44f - 0.72f, 1.05f, primary, 0.06f);
        }
    }
}

// Three faint dotted orbits around the glow. They swell a little with the bass, turn slowly, and faster while
// the recording is being processed; the alpha ripples along each ring so it reads as dashes, not a line.
void appendRings(const KivoFieldSimulation::Palette& palette, float level, float bass, float energy, float t,
                 bool recording, bool processing, std::vector<RenderPoint>& points) {
    constexpr int perRing =
        static_cast<int>(KivoFieldSimulation::ringPoints / KivoFieldSimulation::ringCount);
    const float swell = 1 + 0.08f * bass + 0.05f * level;
    const float speed = processing ? 0.42f : 0.07f;
    for (int k = 0; k < static_cast<int>(KivoFieldSimulation::ringCount); ++k) {
        // Radius 0.3 for the first ring and 0.17 more for each next one, before swelling.
        const float radius = (0.3f + 0.17f * static_cast<float>(k)) * swell;
        // Neighbouring rings turn in opposite directions, each 35 % of the base rate faster than
        // the ring inside it.
        const float turn = (k % 2 ? -1.0f : 1.0f) * speed * (1 + 0.35f * static_cast<float>(k)) * t;
        const Color color = k == 0 ? palette.highlight : palette.primary;
        const float strength = (recording ? 0.05f : 0.032f) + energy * 0.05f;
        for (int i = 0; i < perRing; ++i) {
            const float angle = 2 * pi * static_cast<float>(i) / perRing + turn;
            const float ripple = 0.5f + 0.5f * std::sin(3 * angle + 0.6f * t + static_cast<float>(k));
            push(points, radius * std::cos(angle), 0.9f * radius * std::sin(angle), 1.0f + 0.25f * ripple,
                 color, strength * (0.35f + 0.65f * ripple));
        }
    }
}

// The smoothed waveform as a thin line of dots along the centre.
void appendWaveTrace(const KivoFieldSimulation& field, Color color, float level,
                     std::vector<RenderPoint>& points) {
    // Column centres (i + 0.5) / columns keep u strictly inside 0…1.
    constexpr float columns = KivoFieldSimulation::waveTracePoints;
    for (size_t i = 0; i < KivoFieldSimulation::waveTracePoints; ++i) {
        const float u = (static_cast<float>(i) + 0.5f) / columns;
        const float v = field.waveValue(u);
        const float x = u * spanWidth + spanLeft;
        // tanh bounds the line to ±0.16 around the centre however large v gets.
        push(points, x, std::tanh(v * 4) * 0.16f, 1.1f + 0.8f * std::abs(v), color,
             0.045f + level * 0.1f + std::abs(v) * 0.12f);
    }
}

}  // namespace

// Waves and inputs start as zero-filled buffers of the nominal sizes, and particles come from
// makeParticle by index alone, so every simulation starts from the same layout.
KivoFieldSimulation::KivoFieldSimulation(double now)
    : wave_(sampleCount, 0.0f), spectrumWave_(spectrumCount, 0.0f), lastFrameTime_(now) {
    inputs_.samples.assign(sampleCount, 0.0f);
    inputs_.spectrum.assign(spectrumCount, 0.0f);
    frameInputs_ = inputs_;
    particles_.reserve(particleCount);
    for (size_t i = 0; i < particleCount; ++i) {
        particles_.push_back(makeParticle(i));
    }
}

// idle and any value outside the listed cases fall through to the final palette.
KivoFieldSimulation::Palette KivoFieldSimulation::palette(UIState state) {
    switch (state) {
        case UIState::recording:
            return {{0.86f, 0.24f, 0.07f}, {1.0f, 0.471f, 0.286f}, {1.0f, 0.87f, 0.65f}};
        case UIState::processing:
            return {{0.35f, 0.26f, 0.75f}, {0.616f, 0.525f, 1.0f}, {0.86f, 0.82f, 1.0f}};
        case UIState::ready:
            return {{0.08f, 0.58f, 0.44f}, {0.365f, 0.882f, 0.80f}, {0.82f, 1.0f, 0.94f}};
        case UIState::idle:
            break;
    }
    return {{0.08f, 0.50f, 0.42f}, {0.365f, 0.882f, 0.80f}, {0.86f, 1.0f, 0.96f}};
}

// Fractional part of a scaled sine: a deterministic pseudo-random value in [0, 1) for each n.
float KivoFieldSimulation::hash(float n) {
    const float v = std::sin(n * 12.9898f) * 43758.547f;
    return v - std::floor(v);
}

// x falls in [−0.96, 0.96); the 1.35 power on y crowds particles toward the centre line within
// ±0.72; velocities start within ±0.006; s0, s1, s2 are seeds in [0, 1) used below for phase,
// side, drift and size.
KivoFieldSimulation::Particle KivoFieldSimulation::makeParticle(size_t index) {
    const float i = static_cast<float>(index);
    const float side = hash(17 * i + 23) > 0.5f ? 1.0f : -1.0f;
    return {
        .x = hash(7 * i + 11) * 1.92f - 0.96f,
        .y = side * std::pow(hash(13 * i + 5), 1.35f) * 0.72f,
        .vx = (hash(19 * i + 3) - 0.5f) * 0.012f,
        .vy = (hash(29 * i + 9) - 0.5f) * 0.012f,
        .s0 = hash(31 * i + 2),
        .s1 = hash(37 * i + 7),
        .s2 = hash(41 * i + 13),
    };
}

// Buffers take the incoming lengths, so callers may pass any number of samples or bins; trackWave
// later resamples them to the wave sizes.
template <typename T>
void KivoFieldSimulation::store(std::span<const T> samples, std::span<const T> spectrum, T level,
                                UIState state) {
    std::lock_guard guard(lock_);
    inputs_.samples.resize(samples.size());
    std::transform(samples.begin(), samples.end(), inputs_.samples.begin(),
                   [](T v) { return sanitized(v, -1.0f, 1.0f); });
    inputs_.spectrum.resize(spectrum.size());
    std::transform(spectrum.begin(), spectrum.end(), inputs_.spectrum.begin(),
                   [](T v) { return sanitized(v, 0.0f, 1.0f); });
    inputs_.level = sanitized(level, 0.0f, 1.0f);
    inputs_.state = state;
}

void KivoFieldSimulation::update(std::span<const float> samples, std::span<const float> spectrum, float level,
                                 UIState state) {
    store(samples, spectrum, level, state);
}

void KivoFieldSimulation::update(std::span<const double> samples, std::span<const double> spectrum,
                                 double level, UIState state) {
    store(samples, spectrum, level, state);
}

// The step is clamped to minimumStep…maximumStep, so a long pause between calls advances the
// simulation by at most maximumStep.
void KivoFieldSimulation::frame(double now, std::vector<RenderPoint>& points) {
    const double step = std::clamp(now - lastFrameTime_, minimumStep, maximumStep);
    lastFrameTime_ = now;
    elapsed_ += step;
    const float dt = static_cast<float>(step);

    {
        std::lock_guard guard(lock_);
        // Copies under the lock and works on the copy afterwards, so update waits only for the
        // copy, not for the whole simulation.
        frameInputs_.samples.assign(inputs_.samples.begin(), inputs_.samples.end());
        frameInputs_.spectrum.assign(inputs_.spectrum.begin(), inputs_.spectrum.end());
        frameInputs_.level = inputs_.level;
        frameInputs_.state = inputs_.state;
    }
    lifecycle_ = frameInputs_.state;

    // Fast attack, slow release: at 60 frames a second the displayed level covers about 26 % of a
    // rise per frame but only about 9 % of a fall.
    const float rate = frameInputs_.level > displayedLevel_ ? 18.0f : 5.5f;
    displayedLevel_ += (frameInputs_.level - displayedLevel_) * (1 - std::exp(-dt * rate));

    // At 60 frames a second the waves move about 43 % of the way to the input per frame while
    // recording, 37 % otherwise.
    const float blend = 1 - std::exp(-dt * (lifecycle_ == UIState::recording ? 34.0f : 28.0f));
    trackWave(wave_, frameInputs_.samples, blend);
    trackWave(spectrumWave_, frameInputs_.spectrum, blend);

    simulateParticles(displayedLevel_, lifecycle_, dt);
    makeRenderPoints(displayedLevel_, lifecycle_, points);
}

float KivoFieldSimulation::sampleValue(std::span<const float> values, float t) {
    if (values.empty()) {
        return 0;
    }
    const float p = (t > 0 ? std::min(t, 1.0f) : 0.0f) * static_cast<float>(values.size() - 1);
    const size_t i = static_cast<size_t>(p);
    const size_t j = std::min(i + 1, values.size() - 1);
    return values[i] + (p - static_cast<float>(i)) * (values[j] - values[i]);
}

float KivoFieldSimulation::waveValue(float t) const {
    return sampleValue(wave_, t > 0 ? std::min(t, 0.9999f) : 0.0f);
}

// Each target slot reads the source at its relative position, so the two lengths may differ; a
// single-slot target reads position 0. The blend is one exponential step toward the source.
void KivoFieldSimulation::trackWave(std::span<float> target, std::span<const float> source, float blend) {
    const size_t m = target.size();
    for (size_t i = 0; i < m; ++i) {
        const float t = m < 2 ? static_cast<float>(i) : static_cast<float>(i) / static_cast<float>(m - 1);
        target[i] += blend * (sampleValue(source, t) - target[i]);
    }
}

// Root mean square of the bins from floor(from × n) up to floor(to × n), never fewer than one.
// Example: 64 bins and 1/3…2/3 cover bins 21…41.
float KivoFieldSimulation::spectrumBandEnergy(std::span<const float> values, float from, float to) {
    if (values.empty()) {
        return 0;
    }
    // Clamped while still floating point, so no range of inputs can overflow the conversion.
    const float n = static_cast<float>(values.size());
    const size_t start = static_cast<size_t>(std::clamp(std::floor(from * n), 0.0f, n - 1));
    const size_t end = std::max(static_cast<size_t>(std::clamp(std::floor(to * n), 0.0f, n)), start + 1);
    float squares = 0;
    for (size_t i = start; i < end; ++i) {
        squares += values[i] * values[i];
    }
    return std::sqrt(squares / static_cast<float>(end - start));
}

// Clamps to 0…1, bends with a 1.18 power and soft-limits below 0.62: 0 stays 0, 1 becomes about
// 0.54.
float KivoFieldSimulation::contour(float value) {
    return std::tanh(std::pow(std::max(std::min(value, 1.0f), 0.0f), 1.18f) * 0.82f / 0.62f) * 0.62f;
}

void KivoFieldSimulation::simulateParticles(float level, UIState state, float dt) {
    const float bass = spectrumBandEnergy(0, third);
    const float mid = spectrumBandEnergy(third, twoThirds);
    const float high = spectrumBandEnergy(twoThirds, 1);
    const bool active = state == UIState::recording;
    const bool orbit = state == UIState::processing;

    const float base = active ? 0.03f : 0.022f;
    const float damping = state == UIState::ready ? 0.955f : 0.978f;
    const float swirl = active ? mid * 0.1f + 0.045f : mid * 0.05f + 0.02f;
    const float contourGain = active ? 0.52f : 0.34f;
    const float drift = active ? level * 0.05f + 0.032f + mid * 0.022f : level * 0.026f + 0.017f;
    const float spring = active ? 4.4f : 3.1f;
    const float wobbleBase = active ? level * 0.12f + 0.04f : level * 0.07f + 0.02f;
    const float wobbleSpectrumGain = active ? 0.18f : 0.08f;
    const float bassPush = active ? 0.12f : 0.06f;
    const float highWobble = active ? high * 0.08f : high * 0.04f;
    const float spread = level * 0.035f + 0.045f;
    const float t = static_cast<float>(elapsed_);
    // Damping is defined per sixtieth of a second, so friction equals damping at 60 frames a
    // second and motion stays comparable at other frame rates.
    const float friction = std::pow(damping, dt * 60);

    for (Particle& p : particles_) {
        const float u = (p.x + 1) * 0.5f;
        const float raw = sampleValue(spectrumWave_, u);
        const float shaped = contour(raw);
        // s1 picks the side of the centre line and, through w, how far beyond the spectrum contour
        // the particle rests; the waveform term adds at most ±0.0378.
        const float side = p.s1 > 0.5f ? 1.0f : -1.0f;
        const float w = std::pow(2 * std::abs(p.s1 - 0.5f), 1.35f);
        const float ty = side * (spread * w + base + shaped * (0.68f * w + 0.3f)) +
                         std::tanh(waveValue(u) * 5.2f / 0.54f) * 0.54f * 0.07f;
        // Central difference of the contour over ±0.008 of u; multiplied by vx in ay, it makes
        // particles moving sideways follow the contour's rise and fall.
        const float slope = (contour(sampleValue(spectrumWave_, u + 0.008f)) -
                             contour(sampleValue(spectrumWave_, u - 0.008f))) /
                            0.016f;

        // Pulls vx toward a per-particle drift speed, plus a slow per-particle sway and a
        // position-dependent swirl.
        float ax = ((0.58f * p.s2 + 0.42f) * drift - p.vx) * 0.72f +
                   std::sin(18 * p.s2 + (0.4f * p.s0 + 0.34f) * t) * 0.01f +
                   swirl * std::sin(5.8f * p.x - 7.2f * p.y + (p.s2 + 0.7f) * t);
        // A spring toward the target height, plus wobble that grows with level, high-band energy
        // and the local spectrum, and a bass push whose sign follows s0.
        float ay =
            (ty - p.y) * spring + contourGain * side * slope * p.vx +
            std::cos(9 * p.s0 + 7.4f * p.x + t) * (highWobble + wobbleBase + raw * wobbleSpectrumGain) +
            bass * (p.s0 - 0.5f) * bassPush;
        if (orbit) {
            // Clamped so a particle at the very centre does not divide by zero.
            const float r = std::max(std::hypot(p.x, p.y), 0.08f);
            // A push along the tangent (−y, x) / r and a weak pull toward the centre.
            ax += -p.y / r * 0.18f - p.x * 0.06f;
            ay += p.x / r * 0.18f - p.y * 0.06f;
        }

        p.vx = (p.vx + ax * dt) * friction;
        p.vy = (p.vy + ay * dt) * friction;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        if (p.x > 1.02f) {
            p.x = -1.02f;
        } else if (p.x < -1.02f) {
            p.x = 1.02f;
        }
        // A particle escaping vertically is put back at its target height with a small reversed
        // vertical speed.
        if (std::abs(p.y) > 0.96f) {
            p.y = ty;
            p.vy *= -0.18f;
        }
    }
}

// Two points per column, mirrored above and below the centre line; with the contour at most about
// 0.54, y stays within 0.03…0.51.
void KivoFieldSimulation::appendSpectrumTrace(std::span<const float> spectrum, Color low, Color mid,
                                              Color high, float energy, std::vector<RenderPoint>& points) {
    constexpr float columns = spectrumTraceColumns;
    for (size_t c = 0; c < spectrumTraceColumns; ++c) {
        const float u = (static_cast<float>(c) + 0.5f) / columns;
        const float v = contour(sampleValue(spectrum, u));
        const float x = u * spanWidth + spanLeft;
        const float y = 0.03f + 0.9f * v;
        const Color color = byBand(u, low, mid, high);
        const float size = 1.2f + 1.6f * v;
        const float alpha = 0.03f + energy * 0.08f + v * 0.14f;
        push(points, x, y, size, color, alpha);
        push(points, x, -y, size, color, alpha);
    }
}

// Rebuilds the whole list in this order: background, central glow, rings, spectrum trace, wave
// trace, particles.
void KivoFieldSimulation::makeRenderPoints(float level, UIState state,
                                           std::vector<RenderPoint>& points) const {
    const Palette colors = palette(state);
    const bool recording = state == UIState::recording;
    const float bass = spectrumBandEnergy(0, third);
    const float mid = spectrumBandEnergy(third, twoThirds);
    const float high = spectrumBandEnergy(twoThirds, 1);
    const float energy = std::max({level, bass, mid, high});
    const float t = static_cast<float>(elapsed_);

    points.clear();
    points.reserve(pointCount);
    appendBackground(colors.primary, points);

    // A scale near 1 that grows with bass and level and breathes by ±1.8 % over time.
    const float g = (recording ? 0.07f : 0.045f) * bass + level * (recording ? 0.14f : 0.09f) + 1 +
                    0.018f * std::sin(1.7f * t);
    // Four concentric points at the centre, sized 430, 260, 118 and 30 times g, form the glow; the
    // smaller ones are brighter.
    push(points, 0, 0, 430 * g, colors.primary,
         recording ? energy * 0.08f + 0.14f : energy * 0.045f + 0.095f);
    push(points, 0, 0, 260 * g, colors.primary, recording ? energy * 0.13f + 0.28f : 0.19f);
    push(points, 0, 0, 118 * g, colors.highlight, recording ? energy * 0.16f + 0.48f : 0.35f);
    push(points, 0, 0, 30 * g, colors.highlight, recording ? 0.9f : 0.72f);

    appendRings(colors, level, bass, energy, t, recording, state == UIState::processing, points);
    appendSpectrumTrace(spectrumWave_, colors.deep, colors.primary, colors.highlight, energy, points);
    appendWaveTrace(*this, colors.highlight, level, points);

    const float spectrumGain = recording ? 1.8f : 0.85f;
    const float spectrumAlpha = recording ? 0.16f : 0.07f;
    for (size_t j = 0; j < particles_.size(); ++j) {
        const Particle& p = particles_[j];
        const float u = (p.x + 1) * 0.5f;
        const float raw = sampleValue(spectrumWave_, u);
        // 1 for a particle at the contour height, falling to the floor of 0.1 once it is about
        // 0.32 away.
        const float closeness = std::max(1 - 2.8f * std::abs(std::abs(p.y) - contour(raw)), 0.1f);
        const float k = 0.6f * p.s2 + 0.4f;
        // Every sparkEvery-th particle, counting from the first, is drawn as a larger highlight
        // spark; the rest take the band colour of their x position.
        if (j % sparkEvery == 0) {
            push(points, p.x, p.y, high * 1.4f + (3.2f * k + 1.4f * closeness) + raw * spectrumGain,
                 colors.highlight, raw * spectrumAlpha + closeness * 0.24f + 0.62f + high * 0.12f);
        } else {
            push(points, p.x, p.y, high * 0.35f + (1.25f * k + 1.4f * closeness) + raw * spectrumGain,
                 byBand(u, colors.deep, colors.primary, colors.highlight),
                 k * 0.11f + 0.18f + closeness * 0.24f + raw * spectrumAlpha + high * 0.03f);
        }
    }
}

}  // namespace duzuruz
