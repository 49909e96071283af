/*
 * Keeps a system-tray icon in step with the dictation state and the live waveform.
 * VisualState::iconRedraw asks for unforced redraws, and a change of interface state forces one.
 * Each redraw passes through IconRedrawThrottle on the injectable clock, and one that is refused
 * arms a single-shot timer, so the last frame still appears. The icon is rebuilt only when the
 * state or the bar heights differ from those shown. Nothing is drawn until create() has made the
 * tray icon. Any of the four click kinds hands the icon's geometry to the callback.
 */
#include "ui/StatusItem.hpp"

#include "app/VisualState.hpp"
#include "core/Log.hpp"
#include "ui/WaveformIcon.hpp"

#include <chrono>
#include <cmath>

namespace duzuruz::ui {

namespace {

// Uses the steady clock, so throttle intervals are not upset when the wall clock jumps.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QColor toQColor(StatusItemLook::Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

StatusItem::StatusItem(SessionState& session, VisualState& visuals, std::function<void(QRect)> onActivated,
                       QObject* parent)
    : QObject(parent),
      session_(session),
      visuals_(visuals),
      onActivated_(std::move(onActivated)),
      clock_(steadySeconds),
      trayAvailable_(&StatusItem::isAvailable),
      seenState_(session.uiState()) {
    trailingRedraw_.setSingleShot(true);
    connect(&trailingRedraw_, &QTimer::timeout, this, [this] { redraw(false); });
    connect(&visuals_, &VisualState::iconRedraw, this, &StatusItem::redraw);
    connect(&session_, &SessionState::changed, this, &StatusItem::onSessionChanged);
}

StatusItem::~StatusItem() = default;

bool StatusItem::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool StatusItem::create() {
    if (tray_) {
        return true;
    }
    // This check can be replaced through setTrayCheck.
    if (!trayAvailable_()) {
        log::info("Vadavuv Kivo found no system tray; the main window is the way in");
        return false;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, &StatusItem::onActivated);
    // Drawn forced before show(), so the tray never shows an empty icon.
    redraw(true);
    tray_->show();
    return true;
}

QRect StatusItem::geometry() const {
    return tray_ ? tray_->geometry() : QRect();
}

void StatusItem::onSessionChanged() {
    // The session changes for many reasons; only a new interface state changes the icon.
    if (session_.uiState() == seenState_) {
        return;
    }
    seenState_ = session_.uiState();
    redraw(true);
}

void StatusItem::redraw(bool forced) {
    if (!tray_) {
        return;
    }
    const double now = clock_();
    if (!throttle_.shouldRedraw(forced, now)) {
        if (!trailingRedraw_.isActive()) {
            // The wait is rounded up, so the timer never fires before the throttle allows: 0.0123
            // s becomes 13 ms. It is started only when idle, so a stream of refused frames does
            // not keep pushing it back.
            trailingRedraw_.start(int(std::ceil(throttle_.secondsUntilAllowed(now) * 1000)));
        }
        return;
    }
    trailingRedraw_.stop();
    // Counted once the throttle lets the redraw through, even when the frame turns out to be
    // unchanged and nothing is set.
    ++redrawCount_;
    const StatusItemLook::State state = session_.uiState();
    const auto heights = MenuBarWaveformRenderer::displayAmplitudes(visuals_.menuBarWaveform());
    // Silence keeps giving the same hill; a tray gets a new icon only when there is something new to show.
    if (!icon_.isNull() && state == shownState_ && heights == shownHeights_) {
        return;
    }
    shownState_ = state;
    shownHeights_ = heights;
    const StatusItemLook look = StatusItemLook::of(state);
    icon_ = waveformIcon(heights, toQColor(look.tint));
    tray_->setIcon(icon_);
    const QString toolTip = QString::fromStdString(look.toolTip);
    // The tooltip is handed to the tray only when its text differs from the one shown.
    if (toolTip != toolTip_) {
        toolTip_ = toolTip;
        tray_->setToolTip(toolTip_);
    }
}

void StatusItem::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:      // left click
        case QSystemTrayIcon::Context:      // right click
        case QSystemTrayIcon::MiddleClick:  // middle click
        case QSystemTrayIcon::DoubleClick:  // XEmbed reports a double click's second press only as this
            if (onActivated_) {
                onActivated_(geometry());
            }
            break;
        case QSystemTrayIcon::Unknown:
            break;
    }
}

}  // namespace duzuruz::ui
