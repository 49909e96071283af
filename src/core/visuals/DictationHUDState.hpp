#pragma once

#include "core/visuals/DictationHUDGeometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace duzuruz {

// A cubic timing curve from (0, 0) to (1, 1) through two control points.
struct TimingCurve {
    double x1 = 0;
    double y1 = 0;
    double x2 = 1;
    double y2 = 1;
    bool operator==(const TimingCurve&) const = default;
};

// What the HUD shows and how it moves. The panel's decisions (which call shows, re-shows or is ignored,
// which fold-away may remove it, when it dismisses itself) are made here from the calls, a monotonic clock
// in milliseconds and a generation number, so they can be checked without windows or timers.
class DictationHUDState {
  public:
    struct Recording {
        bool operator==(const Recording&) const = default;
    };
    struct Processing {
        bool operator==(const Processing&) const = default;
    };
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };
    struct Result {
        std::string text;
        std::string status;
        bool operator==(const Result&) const = default;
    };
    using Phase = std::variant<Recording, Processing, Message, Result>;

    enum class Motion {
        growIn,  // drops open from a thin line under the top edge
        settle,  // moves and resizes to the phase's frame
        fold,    // folds up into a thin line, then leaves the screen
    };

    // One animation the panel runs: towards the layout's frame (grow-in, settle) or, for a fold, towards
    // `foldedFrame` of where it is.
    struct Transition {
        Motion motion = Motion::settle;
        DictationHUDLayout layout = DictationHUDLayout::compact;
        int durationMs = 0;
        TimingCurve curve;
        double targetAlpha = 1;
        uint64_t generation = 0;
    };

    static constexpr int messageDismissalMs = 2800;
    static constexpr int resultDismissalMs = 4800;
    static constexpr double growInStartAlpha = 0.82;
    static constexpr int phaseChangeMs = 180;
    static constexpr TimingCurve phaseChangeCurve{0.42, 0, 0.58, 1};  // ease-in-out

    static DictationHUDLayout layoutFor(const Phase& phase);
    // Where a grow-in starts: a 2-point line under the top edge of `target`, 10 points in from each side.
    static Rect collapsedFrame(const Rect& target);
    // Where a fold ends: a 2-point line under the top edge of `current`, 8 % in from each side.
    static Rect foldedFrame(const Rect& current);

    const Phase& phase() const { return phase_; }
    bool isOnScreen() const { return onScreen_; }
    uint64_t generation() const { return generation_; }
    // When the pending automatic dismissal is due, on the caller's clock; none when nothing is pending.
    std::optional<int64_t> dismissalDeadline() const { return dismissalDeadline_; }
    bool isDismissalDue(int64_t nowMs) const { return dismissalDeadline_ && nowMs >= *dismissalDeadline_; }

    // Always acts: shows the panel, or re-shows it from the collapsed line, in the recording phase.
    Transition showRecording();
    // The others act only on a panel that is on screen (possibly still folding away); none when ignored.
    std::optional<Transition> showProcessing();
    std::optional<Transition> showMessage(std::string text, int64_t nowMs);
    std::optional<Transition> showResult(std::string text, std::string status, int64_t nowMs);
    std::optional<Transition> hide();
    // The fold-away of `generation` has finished. True when the panel leaves the screen now; false when a
    // newer operation has happened since, which keeps it up.
    bool finishFold(uint64_t generation);

  private:
    Transition next(Motion motion, int durationMs, TimingCurve curve, double alpha);

    Phase phase_ = Recording{};
    bool onScreen_ = false;
    uint64_t generation_ = 0;
    std::optional<int64_t> dismissalDeadline_;
};

// The HUD's live waveform: the snapshot reduced to a few smooth points under a soft limiter.
namespace HUDWaveform {

inline constexpr size_t pointCount = 96;

// Reduces `samples` to `out.size()` values: value i is the mean of its share of the samples (at least one).
// Without samples every value is 0.
void reduce(std::span<const double> samples, std::span<double> out);

// The vertical position of a display sample on a canvas `height` tall (y grows downwards): quiet input is
// amplified 5.8 times, loud input approaches 0.82 of the half height, so the line never leaves the canvas.
double pointY(double sample, double height);

}  // namespace HUDWaveform

// How the desktop's screens are described to the HUD geometry.
namespace HUDScreens {

// A laptop's own panel is named by its connector (eDP, LVDS, DSI); it is the screen the geometry prefers as
// "built-in". Other screens keep their connector name.
std::string localizedName(std::string_view connectorName);

// Converts between the desktop's top-down coordinates and the geometry's bottom-up ones; `axis` is the
// bottom edge of the primary screen in top-down coordinates. The conversion is its own inverse.
Rect flipped(const Rect& rect, double axis);

}  // namespace HUDScreens

}  // namespace duzuruz
