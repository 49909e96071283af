#pragma once

#include "core/visuals/KivoField.hpp"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QOpenGLWidget;
class QWindow;

namespace duzuruz {

class SessionState;
class VisualState;

namespace ui {

// The main window's particle field, drawn with OpenGL point sprites: one buffer refilled and one point-list
// draw per frame. It follows the visual snapshot and the dictation state, and animates at about 60 frames a
// second only while it is on screen: hidden, minimised or behind another page, nothing runs.
//
// The drawing surface is a child OpenGL widget made only when an OpenGL context can be had: Qt cannot show an
// OpenGL widget on a platform without one. Without it, or with shaders the driver rejects, the view logs why
// once and stays empty.
class KivoFieldView : public QWidget {
    Q_OBJECT

  public:
    KivoFieldView(VisualState& visuals, SessionState& session, QWidget* parent = nullptr);
    ~KivoFieldView() override;

    static constexpr int frameIntervalMs = 16;
    // While nothing is heard or under way the field only drifts: a slower pace looks the same and spares
    // the processor (a software renderer composes the whole window for every frame).
    static constexpr int restingFrameIntervalMs = 50;

    // For tests and measurements: frames drawn so far, the processor time of the last one (simulation,
    // points, upload and draw calls; not the driver's rendering) in microseconds, whether frames are being
    // requested, and whether the renderer could not be made.
    std::uint64_t framesDrawn() const { return framesDrawn_; }
    double lastFrameMicroseconds() const { return lastFrameMicroseconds_; }
    bool isAnimating() const { return frameTimer_.isActive(); }
    // Shown, in a window that is neither minimised nor unmapped: the condition for animating.
    bool isOnScreen() const;
    bool hasFailed() const { return failed_; }
    const KivoFieldSimulation& simulation() const { return simulation_; }
    // The OpenGL surface it draws on; null when there is none.
    QOpenGLWidget* canvas() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Canvas;

    // Steps the simulation to now; the points to draw.
    const std::vector<KivoFieldSimulation::RenderPoint>& nextFrame();
    void frameDrawn(double microseconds);
    void frameOnScreen();
    void onFrameTick();
    void updateActivity();
    void watchWindow();
    void fail(const QString& reason);

    VisualState& visuals_;
    SessionState& session_;
    KivoFieldSimulation simulation_;
    std::vector<KivoFieldSimulation::RenderPoint> points_;
    bool inputsChanged_ = true;

    Canvas* canvas_ = nullptr;
    QElapsedTimer clock_;
    QTimer frameTimer_;
    int ticksWithoutContext_ = 0;
    QPointer<QWidget> watchedWidget_;
    QPointer<QWindow> watchedWindow_;
    bool failed_ = false;

    std::uint64_t framesDrawn_ = 0;
    double lastFrameMicroseconds_ = 0;
    // For the debug trace: from the frame's tick until the window has it on screen.
    qint64 tickAt_ = -1;
    double drawSum_ = 0, onScreenSum_ = 0;
    int tracedFrames_ = 0;
};

}  // namespace ui
}  // namespace duzuruz
