/*
 * Lists the program's built-in self-tests and runs any list of them in turn against one output
 * stream, folding their results into a single verdict. Each entry pairs an owner label with a
 * callable that forwards to that type's static runSelfTest, so the runner itself knows nothing of
 * the tested types.
 */
#include "app/SelfTestRunner.hpp"

#include "core/audio/AudioVisualizationPipeline.hpp"
#include "core/audio/WaveformSampler.hpp"
#include "core/history/HistoryEntry.hpp"
#include "core/review/ConfidenceLens.hpp"
#include "core/review/MeaningGuard.hpp"
#include "core/rewrite/PromptCoach.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "core/visuals/DictationHUDGeometry.hpp"
#include "core/visuals/MenuBarWaveformRenderer.hpp"
#include "services/audio/AudioInputDeviceRouter.hpp"
#include "services/speech/Transcriber.hpp"

#include <ostream>

namespace duzuruz {

// Builds a fresh vector of twelve entries on each call, in run order; the label is text only and
// is not checked against the type its lambda calls.
std::vector<SelfTest> registeredSelfTests() {
    return {
        {"TextFormatter", [](std::ostream& out) { return TextFormatter::runSelfTest(out); }},
        {"LearnedStore", [](std::ostream& out) { return LearnedStore::runSelfTest(out); }},
        {"PromptCoach", [](std::ostream& out) { return PromptCoach::runSelfTest(out); }},
        {"ConfidenceLens", [](std::ostream& out) { return ConfidenceLens::runSelfTest(out); }},
        {"MeaningGuard", [](std::ostream& out) { return MeaningGuard::runSelfTest(out); }},
        {"Transcriber", [](std::ostream& out) { return Transcriber::runSelfTest(out); }},
        {"WaveformSampler", [](std::ostream& out) { return WaveformSampler::runSelfTest(out); }},
        {"AudioVisualizationPipeline",
         [](std::ostream& out) { return AudioVisualizationPipeline::runSelfTest(out); }},
        {"HistoryEntry", [](std::ostream& out) { return HistoryEntry::runSelfTest(out); }},
        {"DictationHUDGeometry", [](std::ostream& out) { return DictationHUDGeometry::runSelfTest(out); }},
        {"MenuBarWaveformRenderer",
         [](std::ostream& out) { return MenuBarWaveformRenderer::runSelfTest(out); }},
        {"AudioInputDeviceRouter",
         [](std::ostream& out) { return AudioInputDeviceRouter::runSelfTest(out); }},
    };
}

// An empty list yields true.
bool runSelfTests(const std::vector<SelfTest>& tests, std::ostream& out) {
    bool allPassed = true;
    for (const auto& test : tests) {
        // Computed before the && so that a failure never short-circuits the tests after it.
        const bool passed = test.run(out);
        // Flushing after each test keeps its lines visible even if a later test hangs or ends the
        // process.
        out.flush();
        allPassed = allPassed && passed;
    }
    return allPassed;
}

}  // namespace duzuruz
