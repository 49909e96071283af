/*
 * Moves the floating HUD between its frames. Each show or hide call asks DictationHUDState for a
 * transition, works out that transition's target frame on the current screens and hands it to run,
 * which starts the one QVariantAnimation; applyProgress then moves the view's frame and opacity
 * from wherever the panel was towards that target. The state and screen geometry work bottom-up,
 * so frames are flipped into Qt's top-down desktop only when they reach the window. Every public
 * call ends in syncDismissal, so the single-shot timer is re-armed or stopped from the state's
 * current dismissal deadline.
 */
#include "ui/DictationHUDController.hpp"

#include "app/VisualState.hpp"
#include "ui/DictationHUDView.hpp"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace duzuruz::ui {

namespace {

// Copies the integer Qt rectangle into the double Rect the geometry uses, unchanged; flipping
// happens separately.
Rect toRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

// The geometry works bottom-up; Qt's desktop grows downwards from the primary screen's top-left.
double flipAxis() {
    // The axis is the primary screen's bottom edge: a primary at y 0 with height 1080 gives 1080,
    // and every screen is flipped about that same line.
    const QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen reported, 0 is returned so the caller can still go on.
    if (!primary) {
        return 0;
    }
    const QRect g = primary->geometry();
    return g.y() + g.height();
}

// Describes every screen in one bottom-up space, flipping both the full frame and the available
// area about the same axis; isMain is found by comparing against the primary screen's pointer.
std::vector<ScreenDescription> describeScreens() {
    const double axis = flipAxis();
    const QScreen* primary = QGuiApplication::primaryScreen();
    std::vector<ScreenDescription> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        ScreenDescription d;
        d.frame = HUDScreens::flipped(toRect(screen->geometry()), axis);
        d.visibleFrame = HUDScreens::flipped(toRect(screen->availableGeometry()), axis);
        d.localizedName = HUDScreens::localizedName(screen->name().toStdString());
        d.isMain = screen == primary;
        screens.push_back(std::move(d));
    }
    return screens;
}

// The screens are described afresh on each call, so a target follows monitors that have been
// added, removed or moved since the last show.
Rect targetFrame(DictationHUDLayout layout) {
    return DictationHUDGeometry::targetFrame(layout, describeScreens());
}

// Flips a bottom-up frame back into desktop coordinates. Width and height are held to at least 1,
// so a frame that has collapsed to nothing still maps to a non-empty window rectangle.
QRect toDesktop(const Rect& frame) {
    const Rect r = HUDScreens::flipped(frame, flipAxis());
    return QRectF(r.x, r.y, std::max(1.0, r.width), std::max(1.0, r.height)).toRect();
}

QSizeF sizeOf(const Rect& r) {
    return {r.width, r.height};
}

// Linear interpolation: t 0 gives a and t 1 gives b, so lerp(10, 30, 0.25) is 15.
double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

}  // namespace

// The elapsed clock starts here, so now() counts milliseconds since construction; the state's
// deadlines are measured on that same clock.
DictationHUDController::DictationHUDController(VisualState& visuals, QObject* parent)
    : QObject(parent), visuals_(visuals) {
    clock_.start();
    dismissal_.setSingleShot(true);
    dismissal_.setTimerType(Qt::PreciseTimer);
    connect(&dismissal_, &QTimer::timeout, this, [this] {
        // On timeout the state is asked again rather than trusted, because the deadline may have
        // moved since the timer was armed; when it is not yet due, the timer is re-armed for the
        // remainder.
        if (state_.isDismissalDue(now())) {
            hide();
        } else {
            syncDismissal();
        }
    });
    // The animation only produces progress from 0 to 1; each transition's own frames and alphas
    // live in the from/to fields, so this single animation serves every kind of motion.
    motion_.setStartValue(0.0);
    motion_.setEndValue(1.0);
    connect(&motion_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(&motion_, &QVariantAnimation::finished, this, &DictationHUDController::onMotionFinished);
}

// Both are stopped first so that neither the progress callback nor the timeout lambda can run
// while the controller is being torn down.
DictationHUDController::~DictationHUDController() {
    motion_.stop();
    dismissal_.stop();
}

QWidget* DictationHUDController::window() const {
    return view_.get();
}

QRect DictationHUDController::targetGeometry(DictationHUDLayout layout) {
    return toDesktop(targetFrame(layout));
}

bool DictationHUDController::isBusy() const {
    return dismissal_.isActive() || motion_.state() == QAbstractAnimation::Running ||
           (view_ && view_->isBusy());
}

int DictationHUDController::dismissalRemainingMs() const {
    return dismissal_.isActive() ? dismissal_.remainingTime() : -1;
}

void DictationHUDController::showRecording() {
    if (!view_) {
        view_ = std::make_unique<DictationHUDView>(visuals_);
    }
    // The state is asked for the transition before anything is drawn, because the phase it reports
    // is what the view is given next.
    const auto transition = state_.showRecording();
    const Rect target = targetFrame(transition.layout);
    // The view is handed the settled size, so its text is laid out for the final frame even while
    // the body is still growing.
    view_->setPhase(state_.phase(), sizeOf(target));

    // Drops open from a thin line under the top edge, whether it was hidden, folding or up.
    motion_.stop();
    currentFrame_ = DictationHUDState::collapsedFrame(target);
    view_->setGeometry(toDesktop(currentFrame_));
    view_->setBodyOpacity(DictationHUDState::growInStartAlpha);
    if (view_->isVisible()) {
        view_->raise();
    } else {
        view_->show();  // mapped above the others, without activation
    }
    // Going live starts the view following the waveform; it is switched off again only when a fold
    // finishes.
    view_->setLive(true);
    run(transition, target);
    syncDismissal();
}

void DictationHUDController::showProcessing() {
    // When the state yields no transition the panel is left as it is, yet the dismissal timer is
    // still synced from the state.
    if (const auto transition = state_.showProcessing()) {
        const Rect target = targetFrame(transition->layout);
        view_->setPhase(state_.phase(), sizeOf(target));
        run(*transition, target);
    }
    syncDismissal();
}

void DictationHUDController::showMessage(const std::string& text) {
    if (const auto transition = state_.showMessage(text, now())) {
        const Rect target = targetFrame(transition->layout);
        view_->setPhase(state_.phase(), sizeOf(target));
        run(*transition, target);
    }
    syncDismissal();
}

void DictationHUDController::showResult(const std::string& text, const std::string& status) {
    if (const auto transition = state_.showResult(text, status, now())) {
        const Rect target = targetFrame(transition->layout);
        view_->setPhase(state_.phase(), sizeOf(target));
        run(*transition, target);
    }
    syncDismissal();
}

void DictationHUDController::hide() {
    if (const auto transition = state_.hide()) {
        // The fold's target comes from the current frame, so a hide issued halfway through growing
        // folds from the panel's actual position.
        run(*transition, DictationHUDState::foldedFrame(currentFrame_));
    }
    syncDismissal();
}

// Records the starting frame and opacity from wherever the panel is now, so a transition that
// interrupts another one continues smoothly rather than jumping.
void DictationHUDController::run(const DictationHUDState::Transition& transition, const Rect& target) {
    // A newer operation takes over from wherever the panel is; the stopped animation never reports finishing.
    motion_.stop();
    // The transition is kept so that onMotionFinished knows which motion ended and which
    // generation it belonged to.
    running_ = transition;
    fromFrame_ = currentFrame_;
    fromAlpha_ = view_->bodyOpacity();
    toFrame_ = target;
    toAlpha_ = transition.targetAlpha;

    // The Bezier segment runs from (0,0) to (1,1), with the transition's two control points
    // shaping the easing in between.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment({transition.curve.x1, transition.curve.y1},
                                {transition.curve.x2, transition.curve.y2}, {1, 1});
    motion_.setEasingCurve(curve);
    motion_.setDuration(transition.durationMs);
    motion_.start();
}

// Called on every animation tick: at t 0.5, a width going from 100 to 300 gives 200, and the
// opacity is blended the same way.
void DictationHUDController::applyProgress(double t) {
    currentFrame_ = {lerp(fromFrame_.x, toFrame_.x, t), lerp(fromFrame_.y, toFrame_.y, t),
                     lerp(fromFrame_.width, toFrame_.width, t), lerp(fromFrame_.height, toFrame_.height, t)};
    view_->setGeometry(toDesktop(currentFrame_));
    view_->setBodyOpacity(lerp(fromAlpha_, toAlpha_, t));
}

void DictationHUDController::onMotionFinished() {
    // Only a fold hides the window, and only when the state accepts this fold's generation, so a
    // fold that a later show has replaced leaves the panel up.
    if (running_.motion == DictationHUDState::Motion::fold && state_.finishFold(running_.generation)) {
        view_->setLive(false);
        view_->hide();
    }
}

void DictationHUDController::syncDismissal() {
    if (const auto deadline = state_.dismissalDeadline()) {
        // The delay is the deadline minus now, held at 0 or more: a deadline of 5000 reached at
        // 5200 gives 0, so the timer fires at once.
        dismissal_.start(static_cast<int>(std::max<int64_t>(0, *deadline - now())));
    } else {
        dismissal_.stop();
    }
}

}  // namespace duzuruz::ui
