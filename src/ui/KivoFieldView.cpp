/*
 * Draws the particle field. KivoFieldView owns the simulation, a frame timer and a child Canvas,
 * and runs the timer only while the field is on screen and nothing has failed. Each tick asks the
 * Canvas to repaint. Its paintGL pulls the next frame from the view, which feeds the simulation
 * the latest visual snapshot and session state when they have changed, steps it to the current
 * clock and picks a fast or resting interval. The Canvas uploads the points into one stream buffer
 * and draws them as sprites, then draws again, as instanced quads, the span holding points beyond
 * the driver's sprite limit. A failure during either setup is logged once and stops the animation
 * for good, since failed_ is never cleared.
 */
#include "ui/KivoFieldView.hpp"

#include "app/DebugTrace.hpp"

#include "app/SessionState.hpp"
#include "app/VisualState.hpp"
#include "core/Log.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#ifndef GL_PROGRAM_POINT_SIZE
// Fallbacks for headers that do not declare these names; each is used below only on desktop
// contexts.
#define GL_PROGRAM_POINT_SIZE 0x8642
#endif
#ifndef GL_POINT_SPRITE
#define GL_POINT_SPRITE 0x8861
#endif
#ifndef GL_POINT_SIZE_RANGE
#define GL_POINT_SIZE_RANGE 0x0B12
#endif

namespace duzuruz::ui {

namespace {

using RenderPoint = KivoFieldSimulation::RenderPoint;

// Each point is a sprite of its own size in pixels. A point larger than the driver allows (Mesa's software
// renderer stops at 255 pixels, the centre glow is 430) is drawn instead as a quad by a second, instanced
// draw over the same buffer; each pass drops the points that belong to the other.
constexpr const char* vertexBody = R"(
layout(location = 0) in vec4 positionAndSize;
layout(location = 1) in vec4 color;
uniform float pixelRatio;
uniform float maxPointSize;
uniform vec2 viewportSize;
uniform int quads;
out vec4 pointColor;
out vec2 quadCoord;
const vec4 outside = vec4(2.0, 2.0, 2.0, 1.0);

void main() {
    float size = positionAndSize.z * pixelRatio;
    bool large = size > maxPointSize;
    pointColor = color;
    if (quads == 0) {
        // A sprite under two pixels lights a single pixel wherever its centre falls; centred on that pixel it
        // shows its full core instead of a dimmed edge that flickers as it moves.
        vec2 position = positionAndSize.xy;
        if (size < 2.0) {
            vec2 pixel = floor((position * 0.5 + 0.5) * viewportSize) + 0.5;
            position = pixel / viewportSize * 2.0 - 1.0;
        }
        quadCoord = vec2(0.0);
        gl_PointSize = large ? 1.0 : size;
        gl_Position = large ? outside : vec4(position, 0.0, 1.0);
    } else {
        vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
        quadCoord = corner;
        gl_PointSize = 1.0;
        vec2 offset = (corner * 2.0 - 1.0) * size / viewportSize;
        gl_Position = large ? vec4(positionAndSize.xy + offset, 0.0, 1.0) : outside;
    }
}
)";

// For either pass, d is the distance from the point's centre, 1 at the edge of its square. feather
// fades alpha from d = 0.06 out to 1, and core lifts the colour by up to 28% inside d = 0.34,
// giving a soft dot with a bright middle. Corners, where d exceeds 1, are fully transparent.
constexpr const char* fragmentBody = R"(
in vec4 pointColor;
in vec2 quadCoord;
uniform int quads;
out vec4 fragColor;

void main() {
    vec2 coord = quads == 0 ? gl_PointCoord : quadCoord;
    float d = length(coord * 2.0 - 1.0);
    float feather = 1.0 - smoothstep(0.06, 1.0, d);
    float core = 1.0 - smoothstep(0.0, 0.34, d);
    fragColor = vec4(pointColor.rgb * (0.72 + core * 0.28), feather * pointColor.a);
}
)";

// Must match the layout locations declared in the vertex shader.
constexpr int positionAttribute = 0;
constexpr int colorAttribute = 1;

// Points both attributes at the bound buffer, `first` points in. Four floats from x feed
// positionAndSize and four from r feed color, with one RenderPoint as the stride, so each group
// must be four consecutive floats in the struct.
void pointAttributes(QOpenGLExtraFunctions& gl, size_t first) {
    const size_t base = first * sizeof(RenderPoint);
    gl.glEnableVertexAttribArray(positionAttribute);
    gl.glVertexAttribPointer(positionAttribute, 4, GL_FLOAT, GL_FALSE, sizeof(RenderPoint),
                             reinterpret_cast<const void*>(base + offsetof(RenderPoint, x)));
    gl.glEnableVertexAttribArray(colorAttribute);
    gl.glVertexAttribPointer(colorAttribute, 4, GL_FLOAT, GL_FALSE, sizeof(RenderPoint),
                             reinterpret_cast<const void*>(base + offsetof(RenderPoint, r)));
}

// Drains pending GL errors, so the error check after the point-size queries sees only its own. The
// cap of 16 ends the loop even if the context keeps returning errors.
void clearErrors(QOpenGLFunctions& gl) {
    for (int k = 0; k < 16 && gl.glGetError() != GL_NO_ERROR; ++k) {
    }
}

// Why the field cannot be drawn here, if it cannot: checked once per process, before any OpenGL widget
// exists. Qt composes OpenGL widgets through the window's graphics pipeline, which these platforms lack;
// showing one there brings the program down.
const std::optional<QString>& openGLProblem() {
    // A function-local static: the checks run on the first call only, and every later view shares
    // the result. The lambda returns the first reason it meets.
    static const std::optional<QString> problem = []() -> std::optional<QString> {
        const QString platform = QGuiApplication::platformName();
        // These platform plugins are refused by name before any context is tried.
        for (const char* name : {"offscreen", "minimal", "linuxfb", "vnc"}) {
            if (platform == QLatin1String(name)) {
                return QStringLiteral("the \"%1\" platform cannot show OpenGL widgets").arg(platform);
            }
        }
        // A throwaway context on an offscreen surface, using the application's default format,
        // proves one can be created and made current; both are destroyed when the lambda returns.
        QOpenGLContext context;
        context.setFormat(QSurfaceFormat::defaultFormat());
        if (!context.create()) {
            return QStringLiteral("no OpenGL context could be made");
        }
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) {
            return QStringLiteral("the OpenGL context could not be made current");
        }
        // Whether it is recent enough for the shaders is the shader compiler's to say: some platforms report
        // only the format they were asked for.
        context.doneCurrent();
        return std::nullopt;
    }();
    return problem;
}

}  // namespace

// The OpenGL surface: shaders, one vertex buffer, the draw calls. The view around it owns the simulation.
class KivoFieldView::Canvas : public QOpenGLWidget {
  public:
    // A child that fills the view through its layout. It takes no focus, and mouse events pass
    // through it rather than stopping at the canvas.
    explicit Canvas(KivoFieldView& owner) : QOpenGLWidget(&owner), owner_(owner) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Frees the GL objects while the widget, and so its context, still exists.
    ~Canvas() override { releaseGL(); }

  protected:
    void initializeGL() override;
    void paintGL() override;

  private:
    void releaseGL();
    void draw(const std::vector<RenderPoint>& points);

    KivoFieldView& owner_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLBuffer buffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLVertexArrayObject pointArray_;
    QOpenGLVertexArrayObject
        quadArray_;  // the same points as instanced quads, for those too large for sprites
    // Uniform locations, looked up after linking; -1 until then.
    int pixelRatioLocation_ = -1;
    int maxPointSizeLocation_ = -1;
    int viewportLocation_ = -1;
    int quadsLocation_ = -1;
    // A fallback sprite limit, replaced by the driver's figure in initializeGL.
    float maxPointSize_ = 64;
    bool desktopGL_ = true;
    bool coreProfile_ = false;
    // Set only once initializeGL has finished every step; paintGL draws nothing before that.
    bool ready_ = false;
};

void KivoFieldView::Canvas::initializeGL() {
    // A view that has already failed builds nothing.
    if (owner_.failed_) {
        return;
    }
    QOpenGLContext* gl = context();
    // Frees the GL objects before the context they live in is destroyed; UniqueConnection keeps a
    // repeated initializeGL from connecting twice.
    connect(gl, &QOpenGLContext::aboutToBeDestroyed, this, &Canvas::releaseGL, Qt::UniqueConnection);
    desktopGL_ = !gl->isOpenGLES();
    coreProfile_ = gl->format().profile() == QSurfaceFormat::CoreProfile;
    // The same shader bodies serve desktop GL 3.3 core and OpenGL ES 3.0; ES also needs default
    // precisions. Both versions accept the layout qualifiers and gl_VertexID the vertex shader
    // uses.
    const QByteArray header =
        desktopGL_ ? QByteArrayLiteral("#version 330 core\n")
                   : QByteArrayLiteral("#version 300 es\nprecision highp float;\nprecision highp int;\n");

    // Built in a local pointer and moved into program_ only after linking succeeds, so a failed
    // compile leaves program_ empty.
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, header + vertexBody)) {
        owner_.fail(QStringLiteral("the vertex shader did not compile: ") + program->log().trimmed());
        return;
    }
    if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, header + fragmentBody)) {
        owner_.fail(QStringLiteral("the fragment shader did not compile: ") + program->log().trimmed());
        return;
    }
    if (!program->link()) {
        owner_.fail(QStringLiteral("the shaders did not link: ") + program->log().trimmed());
        return;
    }
    // If any of the three fails, all three are destroyed, so no half-made set is left behind.
    if (!buffer_.create() || !pointArray_.create() || !quadArray_.create()) {
        buffer_.destroy();
        pointArray_.destroy();
        quadArray_.destroy();
        owner_.fail(QStringLiteral("no vertex buffer or vertex array could be made"));
        return;
    }
    pixelRatioLocation_ = program->uniformLocation("pixelRatio");
    maxPointSizeLocation_ = program->uniformLocation("maxPointSize");
    viewportLocation_ = program->uniformLocation("viewportSize");
    quadsLocation_ = program->uniformLocation("quads");
    program_ = std::move(program);

    QOpenGLExtraFunctions& f = *gl->extraFunctions();
    buffer_.setUsagePattern(QOpenGLBuffer::StreamDraw);
    buffer_.bind();
    // Sized for the simulation's full point count; draw allocates a fresh store each frame
    // regardless.
    buffer_.allocate(static_cast<int>(KivoFieldSimulation::pointCount * sizeof(RenderPoint)));
    pointArray_.bind();
    // Both arrays record the same attributes from offset 0. The quad array differs only by its
    // divisors, which make each point's data advance once per instance of four vertices instead of
    // once per vertex.
    pointAttributes(f, 0);
    pointArray_.release();
    quadArray_.bind();
    pointAttributes(f, 0);
    f.glVertexAttribDivisor(positionAttribute, 1);
    f.glVertexAttribDivisor(colorAttribute, 1);
    quadArray_.release();
    buffer_.release();

    // The largest sprite the driver draws. Compatibility contexts bound sprites by the aliased range.
    clearErrors(f);
    GLfloat range[2] = {1, 64};
    // On ES only the aliased range exists; on desktop the general range is read first. If the
    // query writes nothing, the defaults of 1 to 64 stand.
    f.glGetFloatv(desktopGL_ ? GL_POINT_SIZE_RANGE : GL_ALIASED_POINT_SIZE_RANGE, range);
    if (desktopGL_ && !coreProfile_) {
        GLfloat aliased[2] = {0, 0};
        f.glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, aliased);
        // The aliased limit counts only when its query raised no error and gave a positive figure.
        // For example, a general maximum of 2047 and an aliased one of 255 give 255.
        if (f.glGetError() == GL_NO_ERROR && aliased[1] > 0) {
            range[1] = std::min(range[1], aliased[1]);
        }
    }
    // A reported maximum below 1 would hide every sprite, so 64 is used instead.
    maxPointSize_ = range[1] >= 1 ? range[1] : 64;
    // Clears whatever the queries left behind, so later error checks start clean.
    clearErrors(f);
    ready_ = true;
}

void KivoFieldView::Canvas::releaseGL() {
    // There is nothing to free if initializeGL never got that far, or if this has already run: it
    // is called both when the context is destroyed and from the destructor.
    if (!program_ && !buffer_.isCreated()) {
        return;
    }
    // GL objects can only be destroyed while their context is current.
    makeCurrent();
    program_.reset();
    pointArray_.destroy();
    quadArray_.destroy();
    buffer_.destroy();
    doneCurrent();
    ready_ = false;
}

void KivoFieldView::Canvas::paintGL() {
    QOpenGLExtraFunctions& f = *context()->extraFunctions();
    // The clear runs on every paint, before the readiness checks, so an unready or failed canvas
    // shows this near-black background.
    f.glClearColor(0.002f, 0.004f, 0.006f, 1.0f);
    f.glClear(GL_COLOR_BUFFER_BIT);
    if (!ready_ || owner_.failed_) {
        return;
    }
    // Measures only processor time for simulation, upload and draw calls, in microseconds for
    // frameDrawn; nothing waits for the GPU to finish.
    QElapsedTimer spent;
    spent.start();
    draw(owner_.nextFrame());
    owner_.frameDrawn(static_cast<double>(spent.nsecsElapsed()) / 1e3);
}

void KivoFieldView::Canvas::draw(const std::vector<RenderPoint>& points) {
    if (points.empty()) {
        return;
    }
    QOpenGLExtraFunctions& f = *context()->extraFunctions();
    const float ratio = static_cast<float>(devicePixelRatioF());

    // The range of points too large to be sprites: in practice the centre glow.
    size_t firstLarge = points.size();
    // With no large point, firstLarge stays at size and endLarge at 0, so the quad pass is
    // skipped. This test is slightly looser than the shader's (size > maxPointSize), so every
    // point the shader treats as a quad falls inside the range. A point in the range that the
    // shader does not treat as large is drawn as a sprite and dropped from the quads.
    size_t endLarge = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].size * ratio > maxPointSize_ * 0.999f) {
            firstLarge = std::min(firstLarge, i);
            endLarge = i + 1;
        }
    }

    buffer_.bind();
    // A fresh store each frame: the driver need not wait for the previous frame's draw to finish with it.
    buffer_.allocate(points.data(), static_cast<int>(points.size() * sizeof(RenderPoint)));

    program_->bind();
    program_->setUniformValue(pixelRatioLocation_, ratio);
    program_->setUniformValue(maxPointSizeLocation_, maxPointSize_);
    // Given in device pixels, like the sizes the shader multiplies by pixelRatio; the shader
    // divides by it to turn sizes into clip-space offsets and to snap small sprites to pixel
    // centres.
    program_->setUniformValue(viewportLocation_, static_cast<float>(width()) * ratio,
                              static_cast<float>(height()) * ratio);
    f.glEnable(GL_BLEND);
    // Colour is added weighted by source alpha, so overlapping points brighten; alpha builds up as
    // ordinary coverage.
    f.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (desktopGL_) {
        // Desktop GL ignores gl_PointSize unless this is enabled, and compatibility profiles also
        // need point sprites on for gl_PointCoord to vary across the sprite.
        f.glEnable(GL_PROGRAM_POINT_SIZE);
        if (!coreProfile_) {
            f.glEnable(GL_POINT_SPRITE);
        }
    }

    program_->setUniformValue(quadsLocation_, 0);
    pointArray_.bind();
    // Every point goes through the sprite pass; the shader sends large ones outside the clip
    // volume, so they draw nothing here.
    f.glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(points.size()));
    pointArray_.release();

    if (firstLarge < endLarge) {
        program_->setUniformValue(quadsLocation_, 1);
        quadArray_.bind();
        // Re-points the quad array at the first large point, since instances count from the
        // attribute offset; this replaces the offset stored in the array last frame.
        pointAttributes(f, firstLarge);
        // Four vertices as a triangle strip make each quad: gl_VertexID 0 to 3 gives corners
        // (0,0), (1,0), (0,1) and (1,1).
        f.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(endLarge - firstLarge));
        quadArray_.release();
    }
    program_->release();
    buffer_.release();
}

KivoFieldView::KivoFieldView(VisualState& visuals, SessionState& session, QWidget* parent)
    : QWidget(parent), visuals_(visuals), session_(session), simulation_(0) {
    // The time base for both the simulation's steps and the trace's timestamps.
    clock_.start();
    setAccessibleName(QStringLiteral("Kivo Field audio visualization"));
    setFocusPolicy(Qt::NoFocus);

    // Inputs are read once per frame, not per audio frame: while hidden nothing is done for them.
    connect(&visuals_, &VisualState::changed, this, [this] { inputsChanged_ = true; });
    connect(&session_, &SessionState::changed, this, [this] { inputsChanged_ = true; });

    frameTimer_.setInterval(frameIntervalMs);
    // A precise timer keeps the 16 ms ticks close to millisecond accuracy.
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &KivoFieldView::onFrameTick);

    // On failure no Canvas is made: canvas_ stays null, updateActivity never starts the timer, and
    // the view stays an empty widget.
    if (const auto& problem = openGLProblem()) {
        fail(*problem);
        return;
    }
    canvas_ = new Canvas(*this);
    // frameSwapped only feeds the trace, so it is connected only while tracing is on.
    if (debugTrace::enabled()) {
        connect(canvas_, &QOpenGLWidget::frameSwapped, this, &KivoFieldView::frameOnScreen);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_);
}

KivoFieldView::~KivoFieldView() {
    delete canvas_;  // before the simulation it draws from goes
}

QOpenGLWidget* KivoFieldView::canvas() const {
    return canvas_;
}

void KivoFieldView::fail(const QString& reason) {
    // Only the first reason is logged.
    if (failed_) {
        return;
    }
    failed_ = true;
    log::info("Vadavuv Kivo could not create its field renderer: " + reason.toStdString());
    // Stops the timer right away, since updateActivity now sees failed_.
    updateActivity();
}

const std::vector<KivoFieldSimulation::RenderPoint>& KivoFieldView::nextFrame() {
    // Reads the snapshot only when a changed signal has arrived since the last frame; the flag
    // starts true, so the first frame always reads it.
    if (inputsChanged_) {
        inputsChanged_ = false;
        const auto& snapshot = visuals_.snapshot();
        simulation_.update(std::span<const double>(snapshot.waveform),
                           std::span<const double>(snapshot.spectrum), snapshot.level, session_.uiState());
    }
    // Given seconds since construction, the simulation steps by elapsed time rather than by frame
    // count.
    simulation_.frame(static_cast<double>(clock_.nsecsElapsed()) / 1e9, points_);
    const UIState state = session_.uiState();
    // Frames stay fast while recording or processing, while the snapshot's level is above 0.02,
    // and until the simulation's displayed level drops to 0.01 or below; otherwise the 50 ms
    // resting pace applies.
    const bool lively = state == UIState::recording || state == UIState::processing ||
                        visuals_.snapshot().level > 0.02 || simulation_.displayedLevel() > 0.01f;
    // Only on a change: setting the interval restarts a running timer, which would stretch every frame.
    const int interval = lively ? frameIntervalMs : restingFrameIntervalMs;
    if (frameTimer_.interval() != interval) {
        frameTimer_.setInterval(interval);
    }
    return points_;
}

void KivoFieldView::frameDrawn(double microseconds) {
    ++framesDrawn_;
    lastFrameMicroseconds_ = microseconds;
    drawSum_ += microseconds;
}

void KivoFieldView::frameOnScreen() {
    // Only a swap that follows a tick is measured; tickAt_ is cleared afterwards, so extra swaps
    // add nothing.
    if (tickAt_ < 0) {
        return;
    }
    // Both ends are microseconds read from clock_.
    onScreenSum_ += static_cast<double>(clock_.nsecsElapsed() / 1000 - tickAt_);
    tickAt_ = -1;
    // Every two seconds of frames: what one costs to draw, and until the window shows it.
    if (++tracedFrames_ == 120) {
        debugTrace::line(QStringLiteral("field %1 frames, draw %2 ms, on screen %3 ms")
                             .arg(tracedFrames_)
                             .arg(drawSum_ / tracedFrames_ / 1000.0, 0, 'f', 2)
                             .arg(onScreenSum_ / tracedFrames_ / 1000.0, 0, 'f', 2)
                             .toStdString());
        // Sums restart, so each trace line averages only its own 120 frames.
        tracedFrames_ = 0;
        drawSum_ = onScreenSum_ = 0;
    }
}

void KivoFieldView::onFrameTick() {
    if (!canvas_->isValid()) {
        // On screen for a few frames and still no context: the widget could not get one after all.
        if (++ticksWithoutContext_ >= 3) {
            fail(QStringLiteral("the field's OpenGL surface got no context"));
        }
        return;
    }
    // The timestamp frameOnScreen measures from; update only schedules the repaint, which paintGL
    // performs later.
    tickAt_ = clock_.nsecsElapsed() / 1000;
    canvas_->update();
}

void KivoFieldView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The top-level window can change between shows, so the filters are checked again each time.
    watchWindow();
    updateActivity();
}

void KivoFieldView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateActivity();
}

bool KivoFieldView::eventFilter(QObject* watched, QEvent* event) {
    // Both the top-level widget and its native window are watched: a minimise or restore arrives
    // on the widget, a change in exposure on the window.
    if ((watched == watchedWindow_ || watched == watchedWidget_) &&
        (event->type() == QEvent::Expose || event->type() == QEvent::WindowStateChange ||
         event->type() == QEvent::Hide || event->type() == QEvent::Show)) {
        // Decided once the event has been handled, when the window's state says what it now is.
        QMetaObject::invokeMethod(this, &KivoFieldView::updateActivity, Qt::QueuedConnection);
    }
    // The base result is returned, so the watched objects still receive their events.
    return QWidget::eventFilter(watched, event);
}

void KivoFieldView::watchWindow() {
    // windowHandle is null until the window has a native surface; the widget filter is installed
    // anyway, and the window filter on a later show once a handle exists.
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    // The QPointer members become null if the watched object is deleted, so removeEventFilter is
    // only called on one that still exists.
    if (watchedWidget_ != top) {
        if (watchedWidget_) {
            watchedWidget_->removeEventFilter(this);
        }
        watchedWidget_ = top;
        top->installEventFilter(this);
    }
    if (watchedWindow_ != handle) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = handle;
        if (handle) {
            handle->installEventFilter(this);
        }
    }
}

bool KivoFieldView::isOnScreen() const {
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    // Exposed means the windowing system is showing at least part of the window.
    return isVisible() && !top->isMinimized() && handle && handle->isExposed();
}

void KivoFieldView::updateActivity() {
    if (!failed_ && canvas_ && isOnScreen()) {
        // Starting only from a stopped timer leaves a running one's phase alone, and the immediate
        // update draws a frame without waiting a full interval.
        if (!frameTimer_.isActive()) {
            frameTimer_.start();
            canvas_->update();
        }
    } else {
        frameTimer_.stop();
        // Resetting the count gives a canvas that was only hidden three fresh ticks the next time
        // it shows.
        ticksWithoutContext_ = 0;
    }
}

}  // namespace duzuruz::ui
