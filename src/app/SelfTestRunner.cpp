#include "app/SelfTestRunner.hpp"

#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/WaveformSampler.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/visuals/DictationHUDGeometry.hpp"
#include "core/visuals/MenuBarWaveformRenderer.hpp"
#include "services/audio/AudioInputDeviceRouter.hpp"

#include <ostream>

namespace duzuruz {

std::vector<SelfTest> registeredSelfTests() {
    return {
        {"TextFormatter", [](std::ostream& out) { return TextFormatter::runSelfTest(out); }},
        {"WaveformSampler", [](std::ostream& out) { return WaveformSampler::runSelfTest(out); }},
        {"AudioVisualizationPipeline",
         [](std::ostream& out) { return AudioVisualizationPipeline::runSelfTest(out); }},
        {"DictationHUDGeometry", [](std::ostream& out) { return DictationHUDGeometry::runSelfTest(out); }},
        {"MenuBarWaveformRenderer",
         [](std::ostream& out) { return MenuBarWaveformRenderer::runSelfTest(out); }},
        {"AudioInputDeviceRouter",
         [](std::ostream& out) { return AudioInputDeviceRouter::runSelfTest(out); }},
    };
}

bool runSelfTests(const std::vector<SelfTest>& tests, std::ostream& out) {
    bool allPassed = true;
    for (const auto& test : tests) {
        const bool passed = test.run(out);
        out.flush();
        allPassed = allPassed && passed;
    }
    return allPassed;
}

}  // namespace duzuruz
