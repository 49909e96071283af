#pragma once

#include "app/SessionState.hpp"
#include "core/visuals/MenuBarWaveformRenderer.hpp"
#include "core/visuals/StatusItemLook.hpp"

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

namespace duzuruz {
class VisualState;
}

namespace duzuruz::ui {

// The tray item whose icon is the live waveform, tinted by the dictation state. Any click on it hands the
// icon's geometry to `onActivated` (the shell toggles the quick panel). Main thread only.
class StatusItem : public QObject {
    Q_OBJECT

  public:
    using Clock = std::function<double()>;  // seconds, monotonic

    StatusItem(SessionState& session, VisualState& visuals,
               std::function<void(QRect iconGeometry)> onActivated, QObject* parent = nullptr);
    ~StatusItem() override;

    // Whether the desktop offers a system tray at all.
    static bool isAvailable();
    // Puts the item into the tray, drawn at once; false (and a log line) when there is no tray.
    bool create();
    bool isCreated() const { return tray_ != nullptr; }

    // The icon's place on screen; empty when the tray does not tell (common with StatusNotifierItem hosts).
    QRect geometry() const;

    // What the item shows now.
    QIcon icon() const { return icon_; }
    QString toolTip() const { return toolTip_; }
    StatusItemLook::State shownState() const { return shownState_; }
    // How many redraws got through the throttle since creation.
    int redrawCount() const { return redrawCount_; }

    // Tests replace the clock and the tray check.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setTrayCheck(std::function<bool()> available) { trayAvailable_ = std::move(available); }

  private:
    void redraw(bool forced);
    void onSessionChanged();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    SessionState& session_;
    VisualState& visuals_;
    std::function<void(QRect)> onActivated_;
    Clock clock_;
    std::function<bool()> trayAvailable_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    IconRedrawThrottle throttle_;
    // A frame skipped by the throttle is shown once the interval is over, so the icon never stays on a
    // stale frame when the audio stops; it runs only after skipped frames, never while idle.
    QTimer trailingRedraw_;
    SessionState::UIState seenState_;
    StatusItemLook::State shownState_ = StatusItemLook::State::idle;
    MenuBarWaveformRenderer::Heights shownHeights_{};
    QIcon icon_;
    QString toolTip_;
    int redrawCount_ = 0;
};

}  // namespace duzuruz::ui
