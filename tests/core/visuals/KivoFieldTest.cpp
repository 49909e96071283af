/*
 * Tests KivoFieldSimulation, a particle-field animation whose particles start from a fixed sine
 * hash of their index. They then move under springs, damping, drift and a state-dependent orbit,
 * and each frame they are turned into render points. Callers feed audio through update (samples,
 * spectrum, level, UI state) and advance the field with frame(now, points), which fills the
 * caller's vector. simulateParticles, makeRenderPoints and the static helpers sampleValue,
 * trackWave, spectrumBandEnergy, contour and palette are also called directly. Expected values are
 * recomputed here from their formulas rather than read from the class.
 */
#include "core/visuals/KivoField.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace duzuruz {
namespace {

using Particle = KivoFieldSimulation::Particle;
using RenderPoint = KivoFieldSimulation::RenderPoint;

// Fed as samples, spectrum values and level to check that non-numbers never reach the output.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The particle hash as written down, independent of the class's own.
float referenceHash(float n) {
    // The result is the fractional part of sin(n × 12.9898) × 43758.547, always in [0, 1).
    const float v = std::sin(n * 12.9898f) * 43758.547f;
    return v - std::floor(v);
}

// Runs `seconds` of 60 Hz frames.
void run(KivoFieldSimulation& field, double& now, double seconds, std::vector<RenderPoint>& points) {
    // seconds × 60 is truncated, so one second runs 60 frames; now advances before each call, so
    // every frame sees a 1/60 step.
    for (int k = 0; k < static_cast<int>(seconds * 60); ++k) {
        now += 1.0 / 60;
        field.frame(now, points);
    }
}

TEST(KivoField, ParticlesComeFromTheHashAlone) {
    // Creation times of 0 and 123.5 give identical particles, so the start time plays no part in
    // seeding them.
    const KivoFieldSimulation a(0);
    const KivoFieldSimulation b(123.5);
    ASSERT_EQ(a.particles().size(), KivoFieldSimulation::particleCount);
    EXPECT_TRUE(
        std::equal(a.particles().begin(), a.particles().end(), b.particles().begin(), b.particles().end()));

    for (const size_t i : {0u, 1u}) {
        const float n = static_cast<float>(i);
        // Each field uses the hash at its own linear seed of the index; side puts the particle
        // above or below the centre line, and since pow of a value in [0, 1) stays in [0, 1), |y|
        // is at most 0.72.
        const float side = referenceHash(17 * n + 23) > 0.5f ? 1.0f : -1.0f;
        const Particle& p = a.particles()[i];
        EXPECT_FLOAT_EQ(p.x, referenceHash(7 * n + 11) * 1.92f - 0.96f) << i;
        EXPECT_FLOAT_EQ(p.y, side * std::pow(referenceHash(13 * n + 5), 1.35f) * 0.72f) << i;
        EXPECT_FLOAT_EQ(p.vx, (referenceHash(19 * n + 3) - 0.5f) * 0.012f) << i;
        EXPECT_FLOAT_EQ(p.vy, (referenceHash(29 * n + 9) - 0.5f) * 0.012f) << i;
        EXPECT_FLOAT_EQ(p.s0, referenceHash(31 * n + 2)) << i;
        EXPECT_FLOAT_EQ(p.s1, referenceHash(37 * n + 7)) << i;
        EXPECT_FLOAT_EQ(p.s2, referenceHash(41 * n + 13)) << i;
    }
    for (const Particle& p : a.particles()) {
        ASSERT_GE(p.x, -0.96f);
        ASSERT_LE(p.x, 0.96f);
        ASSERT_LE(std::abs(p.y), 0.72f);
    }
}

TEST(KivoField, TimeStepIsClamped) {
    struct Case {
        double gap;
        double step;
    };
    // A 5 s gap is capped at 1/30, a 1 ms gap raised to 1/120, a normal frame kept, and a clock
    // going backwards treated as the shortest step.
    for (const Case c :
         {Case{5.0, 1.0 / 30}, Case{0.001, 1.0 / 120}, Case{1.0 / 60, 1.0 / 60}, Case{-2.0, 1.0 / 120}}) {
        KivoFieldSimulation field(100);
        std::vector<RenderPoint> points;
        field.frame(100.5, points);  // the first frame measures from creation: a pause
        // Created at 100, first frame at 100.5: the 0.5 s gap shows the 1/30 cap.
        EXPECT_DOUBLE_EQ(field.elapsed(), 1.0 / 30);
        field.frame(100.5 + c.gap, points);
        EXPECT_NEAR(field.elapsed(), 1.0 / 30 + c.step, 1e-12) << "gap " << c.gap;
    }
}

TEST(KivoField, DisplayedLevelRisesFastAndFallsSlowly) {
    KivoFieldSimulation field(0);
    std::vector<RenderPoint> points;
    field.update(std::span<const float>{}, std::span<const float>{}, 0.8f, UIState::recording);
    field.frame(1.0 / 60, points);
    // Rising follows a rate of 18 per second: from 0, one 1/60 frame gives 0.8 × (1 - e^-0.3) ≈
    // 0.207.
    EXPECT_NEAR(field.displayedLevel(), 0.8f * (1 - std::exp(-18.0f / 60)), 1e-6);

    double now = 1.0 / 60;
    run(field, now, 2, points);
    const float held = field.displayedLevel();
    EXPECT_NEAR(held, 0.8f, 1e-4);

    field.update(std::span<const float>{}, std::span<const float>{}, 0.0f, UIState::recording);
    field.frame(now + 1.0 / 60, points);
    // Falling follows 5.5 per second: one frame keeps held × e^(-5.5/60), about 0.912 of it.
    EXPECT_NEAR(field.displayedLevel(), held * std::exp(-5.5f / 60), 1e-6);
}

TEST(KivoField, InputIsClampedAndNonNumbersCountAsZero) {
    KivoFieldSimulation field(0);
    std::vector<RenderPoint> points;
    const std::vector<float> samples = {nan, 4.0f, -3.0f, std::numeric_limits<float>::infinity()};
    const std::vector<float> spectrum = {nan, -1.0f, 7.0f};
    // A NaN level leaves the displayed level at 0; the spectrum's last value of 7 ends up as 1 in
    // spectrumWave, and no rendered value may be non-finite.
    field.update(samples, spectrum, nan, UIState::recording);
    double now = 0;
    run(field, now, 1, points);

    EXPECT_EQ(field.displayedLevel(), 0.0f);
    EXPECT_NEAR(field.wave().front(), 0.0f, 1e-5);
    EXPECT_NEAR(field.wave().back(), 0.0f, 1e-5);
    EXPECT_NEAR(field.spectrumWave().back(), 1.0f, 1e-5);
    for (const float v : field.wave()) {
        ASSERT_LE(std::abs(v), 1.0f);
    }
    for (const RenderPoint& p : points) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.size) && std::isfinite(p.a));
    }
}

TEST(KivoField, SilentParticlesSettleOnTheirRestingRowsAndDriftRight) {
    KivoFieldSimulation field(0);
    std::vector<RenderPoint> points;
    double now = 0;
    run(field, now, 6, points);  // long enough for the spring and damping to settle

    const std::vector<Particle> before(field.particles().begin(), field.particles().end());
    run(field, now, 4, points);

    double travelled = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const Particle& p = field.particles()[i];
        // The resting row comes from s1: w = (2|s1 - 0.5|)^1.35 lies in [0, 1], giving a height of
        // 0.022 to 0.067 from the centre; s1 = 0.75 gives w ≈ 0.392 and a row at about 0.040.
        const float w = std::pow(2 * std::abs(p.s1 - 0.5f), 1.35f);
        const float target = (p.s1 > 0.5f ? 1.0f : -1.0f) * (0.045f * w + 0.022f);
        // The idle wobble alone may push a particle about 0.02 / 3.1 off its row.
        ASSERT_NEAR(p.y, target, 0.015f) << "particle " << i;
        float dx = p.x - before[i].x;
        // A particle that wrapped from the right edge to the left shows a large negative dx;
        // adding the full span from -1.02 to 1.02 recovers its real move.
        if (dx < -1) {
            dx += 2.04f;  // wrapped around
        }
        travelled += dx;
    }
    // The mean rightward move over 4 seconds must exceed 0.01.
    EXPECT_GT(travelled / static_cast<double>(before.size()), 0.01);
}

TEST(KivoField, ParticlesWrapAtTheEdges) {
    KivoFieldSimulation field(0);
    Particle& right = field.particles()[0];
    right.x = 1.0199f;
    right.vx = 0.5f;
    Particle& left = field.particles()[1];
    left.x = -1.0199f;
    left.vx = -0.5f;
    Particle& high = field.particles()[2];
    high.y = 0.959f;
    high.vy = 2.0f;
    // After the step, x past ±1.02 is set exactly to the opposite edge; the excess is not carried
    // over, as the exact equality shows.
    field.simulateParticles(0, UIState::idle, 1.0f / 60);

    EXPECT_EQ(field.particles()[0].x, -1.02f);
    EXPECT_EQ(field.particles()[1].x, 1.02f);
    // Past the top, a particle is put back on its row and bounces with a fraction of its speed.
    EXPECT_LT(std::abs(field.particles()[2].y), 0.2f);
    EXPECT_LT(field.particles()[2].vy, 0.0f);
}

TEST(KivoField, ProcessingTurnsTheFieldAroundTheCentre) {
    // Idle and processing share every parameter but the orbit, so the difference in velocity after one step
    // is the orbit's acceleration × dt × damping.
    struct Case {
        float x, y;
        float ax, ay;
    };
    const float dt = 1.0f / 60;
    // Damping per step is 0.978 raised to dt × 60, so exactly 0.978 at 60 Hz.
    const float friction = std::pow(0.978f, dt * 60);
    // Expected values follow a turn of 0.18 along (-y, x) divided by the radius, never less than
    // 0.08, plus a pull of -0.06 × position: at (0.3, 0.4) the radius is 0.5, so ax = -0.144 -
    // 0.018 = -0.162.
    for (const Case c : {
             Case{0, 0, 0, 0},                                 // exact centre: radius 0.08, nothing to turn
             Case{0.01f, 0, -0.0006f, 0.01f / 0.08f * 0.18f},  // inside the clamp
             Case{0, -0.04f, 0.04f / 0.08f * 0.18f, 0.0024f},  // inside the clamp
             Case{0.3f, 0.4f, -0.4f / 0.5f * 0.18f - 0.018f, 0.3f / 0.5f * 0.18f - 0.024f},
         }) {
        KivoFieldSimulation idle(0);
        KivoFieldSimulation processing(0);
        for (KivoFieldSimulation* field : {&idle, &processing}) {
            Particle& p = field->particles()[0];
            p.x = c.x;
            p.y = c.y;
            p.vx = 0;
            p.vy = 0;
        }
        idle.simulateParticles(0, UIState::idle, dt);
        processing.simulateParticles(0, UIState::processing, dt);
        const Particle& a = idle.particles()[0];
        const Particle& b = processing.particles()[0];
        ASSERT_TRUE(std::isfinite(b.vx) && std::isfinite(b.vy));
        // Subtracting the idle run cancels the spring, drift and wobble, leaving only the orbit.
        EXPECT_NEAR(b.vx - a.vx, c.ax * dt * friction, 1e-6) << c.x << ", " << c.y;
        EXPECT_NEAR(b.vy - a.vy, c.ay * dt * friction, 1e-6) << c.x << ", " << c.y;
    }
}

TEST(KivoField, SampleValueInterpolatesAndClamps) {
    struct Case {
        std::vector<float> values;
        float t;
        float expected;
    };
    const std::vector<float> ramp = {0, 1, 4};
    // t in [0, 1] maps to index t × (size - 1), interpolated linearly: on {0, 1, 4}, 0.25 is index
    // 0.5, giving 0.5, and 0.75 is index 1.5, giving 2.5; t outside is clamped, NaN reads as 0,
    // and an empty list gives 0.
    for (const Case& c : {
             Case{{}, 0.5f, 0},
             Case{{0.7f}, 0, 0.7f},
             Case{{0.7f}, 1, 0.7f},
             Case{ramp, -3, 0},
             Case{ramp, 0, 0},
             Case{ramp, 0.25f, 0.5f},
             Case{ramp, 0.75f, 2.5f},
             Case{ramp, 1, 4},
             Case{ramp, 9, 4},
             Case{ramp, nan, 0},
         }) {
        EXPECT_FLOAT_EQ(KivoFieldSimulation::sampleValue(c.values, c.t), c.expected)
            << c.values.size() << " values at " << c.t;
    }
}

TEST(KivoField, WaveValueStopsShortOfTheLastSample) {
    KivoFieldSimulation field(0);
    std::fill(field.wave().begin(), field.wave().end(), 0.0f);
    field.wave().back() = 1;
    // waveValue(1) stops at 0.9999 of the last index, between the last two samples, so with only
    // the last sample at 1 it returns the fractional part of that position; waveValue(-1) reads
    // the first sample, 0.
    const float atEnd = 0.9999f * static_cast<float>(KivoFieldSimulation::sampleCount - 1);
    EXPECT_FLOAT_EQ(field.waveValue(1), atEnd - std::floor(atEnd));
    EXPECT_FLOAT_EQ(field.waveValue(-1), 0);
}

TEST(KivoField, TrackWaveResamplesTheSource) {
    std::vector<float> target = {0, 0, 0};
    // The source is resampled to the target's length and the target moves toward it by the given
    // fraction: {2, 4} over three points is {2, 3, 4}, so halfway from zeros gives {1, 1.5, 2}; an
    // empty source counts as zeros, and a one-point target takes the source's first value.
    KivoFieldSimulation::trackWave(target, std::vector<float>{2, 4}, 0.5f);
    EXPECT_EQ(target, (std::vector<float>{1, 1.5f, 2}));
    KivoFieldSimulation::trackWave(target, std::vector<float>{}, 1);
    EXPECT_EQ(target, (std::vector<float>{0, 0, 0}));
    std::vector<float> one = {1};
    KivoFieldSimulation::trackWave(one, std::vector<float>{3, 9}, 1);
    EXPECT_EQ(one, std::vector<float>{3});
}

TEST(KivoField, BandEnergyIsTheRootMeanSquareOfItsBins) {
    struct Case {
        std::vector<float> values;
        float from, to;
        float expected;
    };
    const std::vector<float> six = {3, 4, 0, 0, 1, 1};
    // A band covers bins from from × size to to × size, clamped and never fewer than one: six
    // values from 0 to 1/3 use bins 0 and 1, sqrt((9 + 16) / 2) = sqrt(12.5); the whole list gives
    // (9 + 16 + 1 + 1) / 6 = 27/6 under the root.
    for (const Case& c : {
             Case{{}, 0, 1, 0},
             Case{{0.5f}, 0, 1.0f / 3, 0.5f},           // a band narrower than one bin still takes one
             Case{{0.5f}, 2.0f / 3, 1, 0.5f},           // the start is clamped to the last bin
             Case{six, 0, 1.0f / 3, std::sqrt(12.5f)},  // bins 0 and 1
             Case{six, 1.0f / 3, 2.0f / 3, 0},
             Case{six, 2.0f / 3, 1, 1},
             Case{six, -5, 0, 3},  // empty range below: the first bin
             Case{six, 1, 1, 1},   // at the very end: the last bin
             Case{six, 0, 100, std::sqrt(27.0f / 6)},
         }) {
        EXPECT_FLOAT_EQ(KivoFieldSimulation::spectrumBandEnergy(c.values, c.from, c.to), c.expected)
            << c.values.size() << " values from " << c.from << " to " << c.to;
    }
}

TEST(KivoField, ContourSaturatesBelowItsCeiling) {
    // For inputs in (0, 1] the result is tanh(v^1.18 × 0.82 / 0.62) × 0.62; inputs are clamped, so
    // 5 equals 1 and negatives give 0, and since tanh stays below 1 the result stays below 0.62.
    EXPECT_EQ(KivoFieldSimulation::contour(0), 0);
    EXPECT_EQ(KivoFieldSimulation::contour(-1), 0);
    EXPECT_FLOAT_EQ(KivoFieldSimulation::contour(1), std::tanh(0.82f / 0.62f) * 0.62f);
    EXPECT_EQ(KivoFieldSimulation::contour(5), KivoFieldSimulation::contour(1));
    EXPECT_FLOAT_EQ(KivoFieldSimulation::contour(0.5f),
                    std::tanh(std::pow(0.5f, 1.18f) * 0.82f / 0.62f) * 0.62f);
}

// A field created at time 0 and one vector reused across frames.
class KivoFieldPoints : public ::testing::Test {
  protected:
    KivoFieldSimulation field{0};
    std::vector<RenderPoint> points;
};

TEST_F(KivoFieldPoints, LayersComeInOrderWithTheirCounts) {
    field.update(std::span<const float>{}, std::span<const float>{}, 0.0f, UIState::recording);
    // One silent frame: the vector must hold exactly pointCount entries, laid out as guide rows,
    // grid, markers, glow, decoration and finally particles, the order the spans below rely on.
    field.frame(1, points);
    ASSERT_EQ(points.size(), KivoFieldSimulation::pointCount);
    const auto palette = KivoFieldSimulation::palette(UIState::recording);

    // Guide rows: six outer rows of 60, the centre row of 120 and brighter.
    const auto rows = std::span(points).first(KivoFieldSimulation::guideRowPoints);
    for (int r = -3; r <= 3; ++r) {
        // Rows lie at multiples of 0.22, from -0.66 to 0.66.
        const auto n = std::count_if(rows.begin(), rows.end(), [&](const RenderPoint& p) {
            return p.y == static_cast<float>(r) * 0.22f;
        });
        EXPECT_EQ(n, r == 0 ? 120 : 60) << "row " << r;
    }
    EXPECT_FLOAT_EQ(rows.front().x, -0.985f);
    // The dotted grid: 9 rows of 17, every fourth column stronger.
    const auto grid =
        std::span(points).subspan(KivoFieldSimulation::guideRowPoints, KivoFieldSimulation::gridPoints);
    // Alpha 0.075 marks the stronger columns: columns 0, 4, 8, 12 and 16, five in each of 9 rows.
    EXPECT_EQ(std::count_if(grid.begin(), grid.end(), [](const RenderPoint& p) { return p.a == 0.075f; }),
              9 * 5);
    EXPECT_FLOAT_EQ(grid.back().x, 0.985f);
    EXPECT_FLOAT_EQ(grid.back().y, 0.8f);
    // Two marker columns of 17.
    const auto markers =
        std::span(points).subspan(KivoFieldSimulation::guideRowPoints + KivoFieldSimulation::gridPoints,
                                  KivoFieldSimulation::markerPoints);
    // One of the two marker columns sits at x = -0.32833, with all 17 of its points there.
    EXPECT_EQ(
        std::count_if(markers.begin(), markers.end(), [](const RenderPoint& p) { return p.x == -0.32833f; }),
        17);
    EXPECT_FLOAT_EQ(markers.back().y, 0.72f);
    for (size_t i = 0; i < KivoFieldSimulation::backgroundPoints; ++i) {
        ASSERT_EQ(points[i].r, palette.primary.r);
        ASSERT_LT(points[i].a, 0.1f);
    }

    // The centre glow: four points at the centre, largest first.
    const auto glow = std::span(points).subspan(KivoFieldSimulation::backgroundPoints, 4);
    // The four glow sizes share one factor g, read from the smallest point over its base size of
    // 30; in silence g stays near 1.
    const float g = points[KivoFieldSimulation::backgroundPoints + 3].size / 30;
    EXPECT_NEAR(g, 1, 0.02);
    const std::array<float, 4> sizes = {430, 260, 118, 30};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(glow[k].x, 0);
        EXPECT_EQ(glow[k].y, 0);
        EXPECT_FLOAT_EQ(glow[k].size, sizes[k] * g);
    }
    EXPECT_FLOAT_EQ(glow[3].a, 0.9f);
    EXPECT_EQ(glow[3].g, palette.highlight.g);

    // The decorative layers stay faint so the particles lead.
    const auto decoration =
        std::span(points).subspan(KivoFieldSimulation::backgroundPoints + 4,
                                  KivoFieldSimulation::ringPoints + KivoFieldSimulation::spectrumTracePoints +
                                      KivoFieldSimulation::waveTracePoints);
    for (const RenderPoint& p : decoration) {
        ASSERT_LT(p.a, 0.3f);
        ASSERT_LT(p.size, 4.0f);
    }

    // The particles last, in order, sparks in the highlight colour.
    const auto drawn = std::span(points).last(KivoFieldSimulation::particleCount);
    for (size_t j = 0; j < drawn.size(); ++j) {
        ASSERT_EQ(drawn[j].x, field.particles()[j].x);
        ASSERT_EQ(drawn[j].y, field.particles()[j].y);
    }
    EXPECT_EQ(drawn[17].b, palette.highlight.b);
    EXPECT_GT(drawn[17].a, 0.62f);
}

TEST_F(KivoFieldPoints, ParticleLookFollowsTheContour) {
    // A flat spectrum at 0.5: the contour sits at S(0.5); a particle on it is at full closeness.
    std::fill(field.spectrumWave().begin(), field.spectrumWave().end(), 0.5f);
    const float contour = KivoFieldSimulation::contour(0.5f);
    Particle& onContour = field.particles()[1];
    onContour.x = -0.5f;  // u = 0.25: the deep colour
    onContour.y = -contour;
    Particle& spark = field.particles()[0];
    spark.y = contour + 0.1f;
    field.makeRenderPoints(0.2f, UIState::recording, points);

    const float high = 0.5f;
    const auto palette = KivoFieldSimulation::palette(UIState::recording);
    const RenderPoint& p = points[points.size() - KivoFieldSimulation::particleCount + 1];
    // k maps s2 from [0, 1) onto [0.4, 1), scaling each particle's size and alpha.
    const float k = 0.6f * onContour.s2 + 0.4f;
    EXPECT_FLOAT_EQ(p.size, high * 0.35f + 1.25f * k + 1.4f + 0.5f * 1.8f);
    EXPECT_FLOAT_EQ(p.a, k * 0.11f + 0.18f + 0.24f + 0.5f * 0.16f + high * 0.03f);
    EXPECT_EQ(p.r, palette.deep.r);

    const RenderPoint& s = points[points.size() - KivoFieldSimulation::particleCount];
    const float sk = 0.6f * spark.s2 + 0.4f;
    // Closeness falls by 2.8 per unit of distance from the contour: 0.1 away leaves 0.72, while
    // the particle on the contour gets the full terms.
    const float closeness = 1 - 2.8f * 0.1f;
    EXPECT_NEAR(s.size, high * 1.4f + 3.2f * sk + 1.4f * closeness + 0.5f * 1.8f, 1e-5);
    EXPECT_NEAR(s.a, 0.5f * 0.16f + closeness * 0.24f + 0.62f + high * 0.12f, 1e-5);
}

TEST_F(KivoFieldPoints, FramesReuseTheCallersStorage) {
    // The first frame sizes the vector; later frames must fill it in place, keeping the same
    // buffer and capacity, with no reallocation per frame.
    field.frame(1, points);
    const RenderPoint* storage = points.data();
    const size_t capacity = points.capacity();
    double now = 1;
    run(field, now, 1, points);
    EXPECT_EQ(points.data(), storage);
    EXPECT_EQ(points.capacity(), capacity);
}

TEST(KivoField, PaletteFollowsTheState) {
    // Colours are compared exactly, so each palette constant is fixed by these expectations.
    EXPECT_EQ(KivoFieldSimulation::palette(UIState::recording).primary,
              (KivoFieldSimulation::Color{1.0f, 0.471f, 0.286f}));
    EXPECT_EQ(KivoFieldSimulation::palette(UIState::processing).deep,
              (KivoFieldSimulation::Color{0.35f, 0.26f, 0.75f}));
    EXPECT_EQ(KivoFieldSimulation::palette(UIState::ready).deep,
              (KivoFieldSimulation::Color{0.08f, 0.58f, 0.44f}));
    EXPECT_EQ(KivoFieldSimulation::palette(UIState::idle).deep,
              (KivoFieldSimulation::Color{0.08f, 0.50f, 0.42f}));
    EXPECT_EQ(KivoFieldSimulation::palette(UIState::idle).highlight,
              (KivoFieldSimulation::Color{0.86f, 1.0f, 0.96f}));
}

}  // namespace
}  // namespace duzuruz
