#pragma once

#include "app/DictationPorts.hpp"
#include "core/visuals/DictationHUDState.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QVariantAnimation>

#include <memory>
#include <vector>

class QWidget;

namespace duzuruz {

class VisualState;

namespace ui {

class DictationHUDView;

// Owns the floating HUD window: made on the first showRecording and kept, moved between its frames by one
// animation at a time, dismissed by a single-shot timer. Once the panel has folded away nothing runs.
// Main thread only.
class DictationHUDController : public QObject, public DictationHUD {
    Q_OBJECT

  public:
    explicit DictationHUDController(VisualState& visuals, QObject* parent = nullptr);
    ~DictationHUDController() override;

    void showRecording() override;
    void showProcessing() override;
    void showMessage(const std::string& text) override;
    void showResult(const std::string& text, const std::string& status) override;
    void hide() override;

    // On screen from the first frame of a show until a fold-away has finished.
    bool isOnScreen() const { return state_.isOnScreen(); }
    const DictationHUDState::Phase& phase() const { return state_.phase(); }
    // The window; null until the first showRecording.
    QWidget* window() const;
    // The settled frame of a layout on the current screens, in desktop coordinates.
    static QRect targetGeometry(DictationHUDLayout layout);
    // Whether an animation or timer of the HUD (the view's included) is running.
    bool isBusy() const;
    // When the pending automatic dismissal fires, in milliseconds from now; -1 when none is pending.
    int dismissalRemainingMs() const;

  private:
    void run(const DictationHUDState::Transition& transition, const Rect& target);
    void applyProgress(double progress);
    void onMotionFinished();
    void syncDismissal();
    int64_t now() const { return clock_.elapsed(); }

    VisualState& visuals_;
    DictationHUDState state_;
    std::unique_ptr<DictationHUDView> view_;
    QElapsedTimer clock_;
    QTimer dismissal_;
    QVariantAnimation motion_;
    DictationHUDState::Transition running_;
    Rect fromFrame_;
    Rect toFrame_;
    Rect currentFrame_;  // bottom-up, as the geometry computes it
    double fromAlpha_ = 0;
    double toAlpha_ = 1;
};

}  // namespace ui
}  // namespace duzuruz
