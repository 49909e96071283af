/*
 * Checks the static mapping that turns a block of samples into bar heights. Silence of any length
 * must give a fixed resting hill, and full-scale input must pin the centre bar at 1. Every input,
 * including random noise of several lengths, must give mirror-symmetric heights in (0, 1]. A last
 * test runs the renderer's own self-test and checks its exact report.
 */
#include "core/visuals/MenuBarWaveformRenderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace duzuruz {
namespace {

using Heights = MenuBarWaveformRenderer::Heights;

// Expected heights for silence, peaking at the middle entry; EXPECT_FLOAT_EQ allows only a few
// ULPs of difference, so these must track the renderer's constants.
const Heights resting = {0.1008f, 0.1932f, 0.3108f, 0.42f, 0.3108f, 0.1932f, 0.1008f};

// Mirrored bars are compared exactly rather than within a tolerance, so the renderer must compute
// each pair identically.
void expectSymmetric(const Heights& h) {
    for (size_t j = 0; j < h.size(); ++j) {
        EXPECT_EQ(h[j], h[h.size() - 1 - j]) << j;
        EXPECT_GT(h[j], 0.0f);
        EXPECT_LE(h[j], 1.0f);
    }
}

TEST(MenuBarWaveformRenderer, NoSoundGivesTheRestingHill) {
    // An empty block, a long silent block and a tiny silent block; the streamed size tells which
    // one failed.
    for (const auto& samples :
         {std::vector<float>{}, std::vector<float>(384, 0.0f), std::vector<float>(3, 0.0f)}) {
        const Heights h = MenuBarWaveformRenderer::displayAmplitudes(samples);
        for (size_t j = 0; j < h.size(); ++j) {
            EXPECT_FLOAT_EQ(h[j], resting[j]) << samples.size() << " samples, bar " << j;
        }
    }
}

TEST(MenuBarWaveformRenderer, FullScaleSaturatesTheCentre) {
    // Samples alternating between −1 and +1 give the largest possible energy everywhere in the
    // block.
    std::vector<float> loud(384);
    for (size_t k = 0; k < loud.size(); ++k) {
        loud[k] = k % 2 ? 1.0f : -1.0f;
    }
    const Heights h = MenuBarWaveformRenderer::displayAmplitudes(loud);
    EXPECT_EQ(h[3], 1.0f);
    // base ≈ 0.82 and every energy ≈ 1: the outer bars read 0.82·0.24 + 0.47.
    EXPECT_NEAR(h[0], 0.82f * 0.24f + 0.47f, 1e-3);
    expectSymmetric(h);
}

TEST(MenuBarWaveformRenderer, EveryBarMirrorsItsPartner) {
    // Sound in the first bucket only lifts the first and last bars alike.
    std::vector<float> firstBucket(70, 0.0f);
    // Only the first 10 of 70 samples carry sound, so bar 0 must rise further above its resting
    // height than bar 1 does.
    std::fill(firstBucket.begin(), firstBucket.begin() + 10, 0.6f);
    const Heights h = MenuBarWaveformRenderer::displayAmplitudes(firstBucket);
    expectSymmetric(h);
    EXPECT_GT(h[0] - resting[0], h[1] - resting[1]);

    // The fixed seed makes the noise repeatable, and lengths 1 and 5 are far shorter than the
    // 384-sample blocks used above.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (const size_t n : {1u, 5u, 384u, 1000u}) {
        std::vector<float> samples(n);
        std::generate(samples.begin(), samples.end(), [&] { return noise(random); });
        expectSymmetric(MenuBarWaveformRenderer::displayAmplitudes(samples));
    }
}

TEST(MenuBarWaveformRenderer, SelfTestPasses) {
    std::ostringstream out;
    // The report goes to the given stream, and the exact comparison also checks the single
    // trailing newline.
    EXPECT_TRUE(MenuBarWaveformRenderer::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: menu-bar waveform rendering\n");
}

}  // namespace
}  // namespace duzuruz
