#pragma once

#include "core/visuals/DictationHUDState.hpp"

#include <QElapsedTimer>
#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace duzuruz {

class VisualState;

namespace ui {

// The HUD window's content: a black body hanging from the top edge with rounded bottom corners, showing the
// live waveform, the "Refining…" spinner, a message or a result. The window itself never takes focus and
// lets every click through. It draws from the visual state only while recording on screen, at most 60 times
// a second; hidden, nothing runs.
class DictationHUDView : public QWidget {
    Q_OBJECT

  public:
    explicit DictationHUDView(VisualState& visuals, QWidget* parent = nullptr);

    // The flags of the floating window: frameless, above others, never focused, transparent for input, and a
    // tool-tip type so X11 window managers neither decorate nor manage it.
    static Qt::WindowFlags hudWindowFlags();

    // `contentSize` is the size of the phase's settled frame: text is laid out for it while the body grows
    // or folds around it. A change on screen cross-fades the old content into the new.
    void setPhase(const DictationHUDState::Phase& phase, QSizeF contentSize);
    const DictationHUDState::Phase& phase() const { return phase_; }
    // The whole panel's opacity, animated by the controller (0 to 1).
    void setBodyOpacity(double opacity);
    double bodyOpacity() const { return bodyOpacity_; }
    // On screen: follows the audio frames while recording and turns the spinner while processing.
    void setLive(bool live);
    // Whether any of the view's timers or animations is running.
    bool isBusy() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct TextBlock {
        QString line1;
        QString line2;
        QString status;
        QFont font;
    };

    void updateActivity();
    void onFrame();
    void layOutText(const DictationHUDState::Phase& phase, TextBlock& block) const;
    void paintContent(QPainter& painter, const DictationHUDState::Phase& phase, const TextBlock& block);
    void paintWaveform(QPainter& painter, const QRectF& canvas);
    void paintProcessing(QPainter& painter, const QRectF& content);
    void paintMessage(QPainter& painter, const QRectF& content, const TextBlock& block);
    void paintResult(QPainter& painter, const QRectF& content, const TextBlock& block);
    QRectF contentRect() const;
    QFont hudFont(double pixels, QFont::Weight weight) const;

    VisualState& visuals_;
    DictationHUDState::Phase phase_;
    DictationHUDState::Phase previousPhase_;
    TextBlock text_;
    TextBlock previousText_;
    QSizeF contentSize_{168, 36};
    double bodyOpacity_ = 1;
    double fade_ = 1;  // progress of the cross-fade from the previous phase
    bool live_ = false;

    QVariantAnimation phaseFade_;  // 0 → 1 from the previous phase to the current one
    QTimer spinnerTick_;
    int spinnerStep_ = 0;
    QTimer frameThrottle_;
    QElapsedTimer sinceLastFrame_;
    QMetaObject::Connection frames_;

    // Reused by every paint so a frame allocates nothing once warm.
    QPainterPath body_;
    QLinearGradient accentLine_;
    std::array<double, HUDWaveform::pointCount> display_{};
    QPainterPath wave_;
    QPen glowPen_;
    QPen linePen_;
    QPen centrePen_;
    QFont labelFont_;
    QFont messageFont_;
    QFont resultFont_;
    QFont statusFont_;
};

}  // namespace ui
}  // namespace duzuruz
