/*
 * Implements the HUD's state machine plus two small helper namespaces. Each show or hide call
 * updates the phase, the on-screen flag and the dismissal deadline, then next() bumps the
 * generation and returns a Transition for the panel to animate. When a fold finishes, the panel
 * passes that transition's generation to finishFold, which removes the panel only if no later
 * transition was issued.
 */
#include "core/visuals/DictationHUDState.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace duzuruz {

namespace {

constexpr TimingCurve growInCurve{0.18, 0.82, 0.22, 1.0};
constexpr TimingCurve settleCurve{0.2, 0.78, 0.24, 1.0};
constexpr TimingCurve foldCurve{0.55, 0, 0.82, 0.25};

constexpr int growInMs = 290;
constexpr int processingMs = 240;
constexpr int messageMs = 200;
constexpr int resultMs = 200;
constexpr int foldMs = 200;

}  // namespace

// Only the result phase expands; recording, processing and messages share the compact frame.
DictationHUDLayout DictationHUDState::layoutFor(const Phase& phase) {
    return std::holds_alternative<Result>(phase) ? DictationHUDLayout::expanded : DictationHUDLayout::compact;
}

// Example: target {100, 200, 168, 36} gives {110, 234, 148, 2}.
Rect DictationHUDState::collapsedFrame(const Rect& target) {
    return {target.x + 10, target.maxY() - 2, target.width - 20, 2};
}

Rect DictationHUDState::foldedFrame(const Rect& current) {
    return {current.x + 0.08 * current.width, current.maxY() - 2, 0.84 * current.width, 2};
}

// Every returned transition carries a new generation, so a fold started earlier stops matching
// once any later transition is issued.
DictationHUDState::Transition DictationHUDState::next(Motion motion, int durationMs, TimingCurve curve,
                                                      double alpha) {
    ++generation_;
    return {motion, layoutFor(phase_), durationMs, curve, alpha, generation_};
}

// Clears any pending dismissal, since recording never dismisses itself. It does not check
// onScreen_, so it also restarts a panel that has left the screen.
DictationHUDState::Transition DictationHUDState::showRecording() {
    dismissalDeadline_.reset();
    phase_ = Recording{};
    onScreen_ = true;
    return next(Motion::growIn, growInMs, growInCurve, 1);
}

std::optional<DictationHUDState::Transition> DictationHUDState::showProcessing() {
    if (!onScreen_) {
        return std::nullopt;
    }
    // Clearing the deadline keeps an earlier message's automatic dismissal from hiding the
    // processing phase.
    dismissalDeadline_.reset();
    phase_ = Processing{};
    return next(Motion::settle, processingMs, settleCurve, 1);
}

std::optional<DictationHUDState::Transition> DictationHUDState::showMessage(std::string text, int64_t nowMs) {
    if (!onScreen_) {
        return std::nullopt;
    }
    phase_ = Message{std::move(text)};
    dismissalDeadline_ = nowMs + messageDismissalMs;
    return next(Motion::settle, messageMs, settleCurve, 1);
}

std::optional<DictationHUDState::Transition> DictationHUDState::showResult(std::string text,
                                                                           std::string status,
                                                                           int64_t nowMs) {
    if (!onScreen_) {
        return std::nullopt;
    }
    phase_ = Result{std::move(text), std::move(status)};
    dismissalDeadline_ = nowMs + resultDismissalMs;
    return next(Motion::settle, resultMs, settleCurve, 1);
}

// Leaves phase_ and onScreen_ as they are: the panel counts as on screen until finishFold, so a
// show call during the fold still acts and outdates this generation.
std::optional<DictationHUDState::Transition> DictationHUDState::hide() {
    if (!onScreen_) {
        return std::nullopt;
    }
    dismissalDeadline_.reset();
    return next(Motion::fold, foldMs, foldCurve, 0);
}

bool DictationHUDState::finishFold(uint64_t generation) {
    if (!onScreen_ || generation != generation_) {
        return false;
    }
    onScreen_ = false;
    return true;
}

namespace HUDWaveform {

// Example n = 10, p = 4: the buckets are [0,2), [2,5), [5,7), [7,10). With fewer samples than
// outputs, e.g. n = 2, p = 4, std::max keeps each bucket one sample wide and the outputs read
// samples 0, 0, 1, 1.
void reduce(std::span<const double> samples, std::span<double> out) {
    const size_t n = samples.size();
    const size_t p = out.size();
    if (n == 0) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    for (size_t i = 0; i < p; ++i) {
        const size_t start = std::min(i * n / p, n - 1);
        const size_t end = std::max(start + 1, std::min((i + 1) * n / p, n));
        double sum = 0;
        for (size_t k = start; k < end; ++k) {
            sum += samples[k];
        }
        out[i] = sum / static_cast<double>(end - start);
    }
}

// For height 100: sample 0 gives 50, large positive samples approach 13.92 and large negative ones
// 86.08; near zero each unit of sample moves the point 2.552 × height.
double pointY(double sample, double height) {
    return height / 2 - 0.44 * height * 0.82 * std::tanh(5.8 * sample / 0.82);
}

}  // namespace HUDWaveform

namespace HUDScreens {

std::string localizedName(std::string_view connectorName) {
    // Connector names are lowercased before the prefix test, so "eDP-1" becomes "Built-in Display
    // (eDP-1)".
    static constexpr std::array<std::string_view, 3> panelConnectors{"edp", "lvds", "dsi"};
    const std::string lowered = text::asciiLowercased(connectorName);
    const bool isPanel = std::any_of(panelConnectors.begin(), panelConnectors.end(),
                                     [&](std::string_view prefix) { return lowered.starts_with(prefix); });
    return isPanel ? "Built-in Display (" + std::string(connectorName) + ")" : std::string(connectorName);
}

// Example: axis 1080, y 0, height 30 gives y 1050; flipping that with the same axis gives 0 again.
Rect flipped(const Rect& rect, double axis) {
    return {rect.x, axis - rect.y - rect.height, rect.width, rect.height};
}

}  // namespace HUDScreens

}  // namespace duzuruz
