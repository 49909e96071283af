/*
 * Paints the HUD body and the content for its phase. setPhase keeps both the previous and the
 * current phase together with their laid-out text, and paintEvent cross-fades between them while
 * phaseFade_ drives fade_ from 0 to 1. updateActivity starts and stops the only recurring work
 * according to live_ and the phase: a throttled subscription to VisualState for the waveform, and
 * the spinner's tick. resizeEvent rebuilds the body outline and the accent gradient, and
 * paintEvent reuses them on every frame at bodyOpacity_.
 */
#include "ui/DictationHUDView.hpp"

#include "app/VisualState.hpp"
#include "ui/Style.hpp"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duzuruz::ui {

namespace {

// Upper bound for the bottom corner radius; resizeEvent also caps it at the body's height and at
// half its width.
constexpr double bottomRadius = 17;
constexpr double accentLineInset = 13;
constexpr double waveformPaddingX = 5;
constexpr double waveformPaddingY = 2;
constexpr double messagePadding = 14;
constexpr double resultPadding = 18;
constexpr double resultLineSpacing = 2;
constexpr double statusGap = 4;
// A message that is too long shrinks its font to no less than 78 %, and any text that still does
// not fit is elided.
constexpr double messageMinimumScale = 0.78;
constexpr int frameIntervalMs = 16;  // about 60 frames a second
// Eight spokes stepping every 100 ms make one full turn every 800 ms.
constexpr int spinnerSpokes = 8;
constexpr int spinnerStepMs = 100;
constexpr double spinnerRadius = 6;
constexpr double spinnerGap = 7;

// Takes the colour by value, so the shared style colour it was given is left unchanged.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Converts using the string's size, so the text is not cut short at the first null byte.
QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString refiningLabel() {
    return QStringLiteral("Refining") + QChar(0x2026);
}

}  // namespace

DictationHUDView::DictationHUDView(VisualState& visuals, QWidget* parent)
    : QWidget(parent, hudWindowFlags()), visuals_(visuals) {
    // Shows without taking activation, draws only the painted body on a translucent background,
    // and lets mouse events through to whatever lies beneath.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Dictation"));

    labelFont_ = hudFont(11, QFont::DemiBold);
    // Message text begins in the label font; layOutText may scale a copy of it down for each
    // message.
    messageFont_ = labelFont_;
    resultFont_ = hudFont(11.5, QFont::DemiBold);
    statusFont_ = hudFont(8, QFont::Bold);
    statusFont_.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);

    glowPen_ = QPen(withAlpha(ui::style::accent, 0.16), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    linePen_ = QPen(withAlpha(ui::style::accent, 0.94), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    centrePen_ = QPen(QColor(255, 255, 255, 20), 1);
    wave_.reserve(static_cast<int>(HUDWaveform::pointCount) + 2);

    // The cross-fade uses the state's own curve and duration for phase changes, so the fade keeps
    // time with the panel's resize.
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    const TimingCurve c = DictationHUDState::phaseChangeCurve;
    easeInOut.addCubicBezierSegment({c.x1, c.y1}, {c.x2, c.y2}, {1, 1});
    phaseFade_.setStartValue(0.0);
    phaseFade_.setEndValue(1.0);
    phaseFade_.setDuration(DictationHUDState::phaseChangeMs);
    phaseFade_.setEasingCurve(easeInOut);
    connect(&phaseFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        fade_ = value.toDouble();
        update();
    });

    spinnerTick_.setInterval(spinnerStepMs);
    connect(&spinnerTick_, &QTimer::timeout, this, [this] {
        // Advances the leading spoke and wraps it after the last one, so spinnerStep_ always stays
        // in the range 0 to 7.
        spinnerStep_ = (spinnerStep_ + 1) % spinnerSpokes;
        update();
    });

    frameThrottle_.setSingleShot(true);
    // Fires when onFrame had to put off a redraw; it marks the time of that frame and repaints.
    connect(&frameThrottle_, &QTimer::timeout, this, [this] {
        sinceLastFrame_.restart();
        update();
    });

    // Lays out text for the initial phase, so text_ is valid before the first setPhase call.
    layOutText(phase_, text_);
}

Qt::WindowFlags DictationHUDView::hudWindowFlags() {
    return Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
}

QFont DictationHUDView::hudFont(double pixels, QFont::Weight weight) const {
    // Sizes are in the panel's own units, so the text keeps its proportions whatever the desktop's DPI.
    QFont font = QGuiApplication::font();
    // Converts panel pixels into points for the current DPI: 11 pixels at 96 dpi gives 8.25
    // points. The max guards against a DPI of zero.
    font.setPointSizeF(pixels * 72.0 / std::max(1, logicalDpiY()));
    font.setWeight(weight);
    return font;
}

// Returns early when neither the phase nor the size has changed. A new phase moves the current
// one, with its text, into the previous slot. A size change alone lays the previous text out again
// for the new size, so both sides of a fade still fit.
void DictationHUDView::setPhase(const DictationHUDState::Phase& phase, QSizeF contentSize) {
    if (phase == phase_ && contentSize == contentSize_) {
        return;
    }
    const bool changed = phase != phase_;
    contentSize_ = contentSize;
    if (changed) {
        previousPhase_ = std::move(phase_);
        previousText_ = std::move(text_);
        phase_ = phase;
    } else {
        layOutText(previousPhase_, previousText_);
    }
    layOutText(phase_, text_);
    phaseFade_.stop();
    // The cross-fade runs only when the window is live and visible; otherwise fade_ jumps straight
    // to 1, so the old content is never painted.
    if (changed && live_ && isVisible()) {
        fade_ = 0;
        phaseFade_.start();
    } else if (changed) {
        fade_ = 1;
    }
    // The phase decides whether the waveform subscription and the spinner should run.
    updateActivity();
    update();
}

void DictationHUDView::setBodyOpacity(double opacity) {
    // The value is clamped to 0 to 1, and the view repaints only when it actually changes.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity != bodyOpacity_) {
        bodyOpacity_ = opacity;
        update();
    }
}

void DictationHUDView::setLive(bool live) {
    if (live_ == live) {
        return;
    }
    live_ = live;
    // Leaving the screen ends any fade part-way and sets fade_ to 1, so the next show does not
    // start with the old phase half visible.
    if (!live_) {
        phaseFade_.stop();
        fade_ = 1;
    }
    updateActivity();
}

bool DictationHUDView::isBusy() const {
    return static_cast<bool>(frames_) || frameThrottle_.isActive() || spinnerTick_.isActive() ||
           phaseFade_.state() == QAbstractAnimation::Running;
}

void DictationHUDView::updateActivity() {
    // While recording on screen, VisualState::changed is connected exactly once, and the
    // connection handle also serves as the flag. Leaving that state disconnects it and cancels any
    // pending throttled frame.
    const bool recording = live_ && std::holds_alternative<DictationHUDState::Recording>(phase_);
    if (recording && !frames_) {
        frames_ = connect(&visuals_, &VisualState::changed, this, &DictationHUDView::onFrame);
    } else if (!recording && frames_) {
        disconnect(frames_);
        frames_ = {};
        frameThrottle_.stop();
    }
    // The spinner timer runs only while the panel is live in the processing phase; in every other
    // case it is stopped.
    const bool processing = live_ && std::holds_alternative<DictationHUDState::Processing>(phase_);
    if (processing && !spinnerTick_.isActive()) {
        spinnerTick_.start();
    } else if (!processing) {
        spinnerTick_.stop();
    }
}

// Redraws at most once every 16 ms. If the last frame was 20 ms ago, it repaints now; if only 10
// ms ago, it arms the timer for 6 ms. Changes that arrive while that timer is pending are dropped,
// because the pending paint reads the latest snapshot. Before any frame has been drawn, the
// elapsed time counts as a full interval.
void DictationHUDView::onFrame() {
    if (frameThrottle_.isActive()) {
        return;  // a redraw is already due
    }
    const qint64 since = sinceLastFrame_.isValid() ? sinceLastFrame_.elapsed() : frameIntervalMs;
    if (since >= frameIntervalMs) {
        sinceLastFrame_.restart();
        update();
    } else {
        frameThrottle_.start(static_cast<int>(frameIntervalMs - since));
    }
}

void DictationHUDView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const double w = width();
    const double h = height();
    // The radius is capped so both arcs fit inside the body: a height of 10 with a width of 168
    // gives a radius of 10.
    const double r = std::min({bottomRadius, h, w / 2});
    body_.clear();
    // The top edge stays square across the full width, because the body hangs from the top. Each
    // side runs down to where its arc begins, and each bottom corner is a clockwise quarter arc.
    body_.moveTo(0, 0);
    body_.lineTo(w, 0);
    body_.lineTo(w, h - r);
    body_.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    body_.lineTo(r, h);
    body_.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), -90, -90);
    body_.closeSubpath();

    // The gradient runs from inset to inset and is clear at both ends, peaking at 0.24 alpha in
    // the middle, so the bottom line fades out towards the corners.
    accentLine_ = QLinearGradient(accentLineInset, 0, w - accentLineInset, 0);
    accentLine_.setColorAt(0, withAlpha(ui::style::accent, 0));
    accentLine_.setColorAt(0.5, withAlpha(ui::style::accent, 0.24));
    accentLine_.setColorAt(1, withAlpha(ui::style::accent, 0));
}

QRectF DictationHUDView::contentRect() const {
    // Text is laid out for the settled frame and stays centred while the body grows or folds around it.
    const QRectF bounds = rect();
    return {bounds.center().x() - contentSize_.width() / 2, bounds.center().y() - contentSize_.height() / 2,
            contentSize_.width(), contentSize_.height()};
}

// Builds the text for a phase. A message is shrunk in proportion to fit: with 140 available and a
// natural width of 160, the scale is 0.875. With a natural width of 200 the scale would be 0.7, so
// it is held at 0.78 and the rest is elided. The natural > 0 check avoids dividing by zero on
// empty text.
void DictationHUDView::layOutText(const DictationHUDState::Phase& phase, TextBlock& block) const {
    block = {};
    if (const auto* message = std::get_if<DictationHUDState::Message>(&phase)) {
        const QString text = toQString(message->text).simplified();
        const double available = contentSize_.width() - 2 * messagePadding;
        QFont font = messageFont_;
        const double natural = QFontMetricsF(font).horizontalAdvance(text);
        if (natural > available && natural > 0) {
            const double scale = std::max(messageMinimumScale, available / natural);
            font.setPointSizeF(messageFont_.pointSizeF() * scale);
        }
        block.font = font;
        block.line1 = QFontMetricsF(font).elidedText(text, Qt::ElideRight, available);
    } else if (const auto* result = std::get_if<DictationHUDState::Result>(&phase)) {
        const QString text = toQString(result->text).simplified();
        const double available = contentSize_.width() - 2 * resultPadding;
        const QFontMetricsF metrics(resultFont_);
        QTextLayout layout(text, resultFont_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (first.isValid()) {
            first.setLineWidth(available);
            // Trimmed so that the space where the wrap happened does not lead or trail a line.
            block.line1 = text.mid(first.textStart(), first.textLength()).trimmed();
            QTextLine second = layout.createLine();
            if (second.isValid()) {
                second.setLineWidth(available);
                block.line2 =
                    metrics.elidedText(text.mid(second.textStart()).trimmed(), Qt::ElideRight, available);
            }
        }
        layout.endLayout();
        block.font = resultFont_;
        // The status uses the same width as the text, elided in the smaller status font.
        block.status =
            QFontMetricsF(statusFont_).elidedText(toQString(result->status), Qt::ElideRight, available);
    }
}

void DictationHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(bodyOpacity_);
    painter.fillPath(body_, Qt::black);

    // While the body is smaller than its content (growing, folding), the content is cut to the body.
    const bool settled =
        std::abs(width() - contentSize_.width()) < 0.5 && std::abs(height() - contentSize_.height()) < 0.5;
    if (!settled) {
        painter.setClipPath(body_);
    }
    // Previous content fades out as (1 − fade_) while the current content fades in as fade_, both
    // multiplied by the body's opacity.
    if (fade_ < 1) {
        painter.setOpacity(bodyOpacity_ * (1 - fade_));
        paintContent(painter, previousPhase_, previousText_);
    }
    painter.setOpacity(bodyOpacity_ * fade_);
    paintContent(painter, phase_, text_);

    // The 1-pixel accent line along the bottom edge is drawn unclipped, at body opacity, and is
    // unaffected by the cross-fade.
    painter.setClipping(false);
    painter.setOpacity(bodyOpacity_);
    painter.fillRect(QRectF(accentLineInset, height() - 1, width() - 2 * accentLineInset, 1), accentLine_);
}

// Picks what to paint from the phase alternative. The waveform uses the widget's own rectangle, so
// it stretches as the body grows; the other phases use the settled contentRect. Any alternative
// not matched above is painted as a result.
void DictationHUDView::paintContent(QPainter& painter, const DictationHUDState::Phase& phase,
                                    const TextBlock& block) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, DictationHUDState::Recording>) {
                paintWaveform(painter, QRectF(rect()).adjusted(waveformPaddingX, waveformPaddingY,
                                                               -waveformPaddingX, -waveformPaddingY));
            } else if constexpr (std::is_same_v<T, DictationHUDState::Processing>) {
                paintProcessing(painter, contentRect());
            } else if constexpr (std::is_same_v<T, DictationHUDState::Message>) {
                paintMessage(painter, contentRect(), block);
            } else {
                paintResult(painter, contentRect(), block);
            }
        },
        phase);
}

// Reduces the latest waveform snapshot into the fixed display_ array, then draws the centre line
// and a smoothed curve. Each sample acts as a quadratic control point, and the curve passes
// through the midpoints between neighbouring samples. A wide, faint glow pen is drawn first, with
// the thin line stroked over it.
void DictationHUDView::paintWaveform(QPainter& painter, const QRectF& canvas) {
    const double w = canvas.width();
    const double h = canvas.height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const auto& samples = visuals_.snapshot().waveform;
    HUDWaveform::reduce(samples, display_);
    const size_t m = display_.size();

    painter.setPen(centrePen_);
    painter.drawLine(QPointF(canvas.left(), canvas.top() + h / 2),
                     QPointF(canvas.right(), canvas.top() + h / 2));

    auto point = [&](size_t i) {
        // Points are spread evenly from the left edge to the right, at i / (m − 1) of the width.
        return QPointF(canvas.left() + w * static_cast<double>(i) / static_cast<double>(m - 1),
                       canvas.top() + HUDWaveform::pointY(display_[i], h));
    };
    wave_.clear();
    QPointF current = point(0);
    wave_.moveTo(current);
    for (size_t i = 0; i + 1 < m; ++i) {
        const QPointF next = point(i + 1);
        wave_.quadTo(current, (current + next) / 2);
        current = next;
    }
    // The smoothing ends at the last midpoint, so a straight segment carries the path on to the
    // final sample.
    wave_.lineTo(current);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(glowPen_);
    painter.drawPath(wave_);
    painter.setPen(linePen_);
    painter.drawPath(wave_);
}

void DictationHUDView::paintProcessing(QPainter& painter, const QRectF& content) {
    const QString label = refiningLabel();
    const QFontMetricsF metrics(labelFont_);
    const double labelWidth = metrics.horizontalAdvance(label);
    // Spinner and label are centred as one group: with a label 60 wide the group is 12 + 7 + 60 =
    // 79, so it starts 39.5 left of centre.
    const double total = 2 * spinnerRadius + spinnerGap + labelWidth;
    const double left = content.center().x() - total / 2;
    const QPointF centre(left + spinnerRadius, content.center().y());

    // Spokes fade behind the leading one as it steps round.
    for (int k = 0; k < spinnerSpokes; ++k) {
        // How many steps this spoke trails the leading one. Its alpha is 1 − 0.8 × behind / 7, so
        // the leading spoke is fully opaque and the one furthest behind is at 0.2.
        const int behind = (spinnerStep_ - k + spinnerSpokes) % spinnerSpokes;
        // Spoke 0 points straight up, and increasing k goes clockwise, since the y axis points
        // down.
        const double angle = 2 * std::numbers::pi * k / spinnerSpokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.setPen(QPen(withAlpha(ui::style::accent, 1.0 - 0.8 * behind / (spinnerSpokes - 1)), 1.6,
                            Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from 45 % of the radius out to the full radius, leaving the centre
        // empty.
        painter.drawLine(centre + direction * (spinnerRadius * 0.45), centre + direction * spinnerRadius);
    }

    painter.setFont(labelFont_);
    painter.setPen(QColor(255, 255, 255, 224));  // 88 %
    painter.drawText(
        QRectF(left + 2 * spinnerRadius + spinnerGap, content.top(), labelWidth + 1, content.height()),
        Qt::AlignLeft | Qt::AlignVCenter, label);
}

// The message is centred within the padded content, in the font layOutText picked for it, which
// may have been scaled down.
void DictationHUDView::paintMessage(QPainter& painter, const QRectF& content, const TextBlock& block) {
    painter.setFont(block.font);
    painter.setPen(QColor(255, 255, 255, 224));  // 88 %
    painter.drawText(content.adjusted(messagePadding, 0, -messagePadding, 0), Qt::AlignCenter, block.line1);
}

// Centres the whole text-and-status block vertically. Two lines of height 15 with spacing 2, a gap
// of 4 and a status height of 11 make 47, so the block starts 23.5 above the centre.
void DictationHUDView::paintResult(QPainter& painter, const QRectF& content, const TextBlock& block) {
    const QFontMetricsF textMetrics(block.font);
    const QFontMetricsF statusMetrics(statusFont_);
    const int lines = block.line2.isEmpty() ? 1 : 2;
    const double textHeight = lines * textMetrics.height() + (lines - 1) * resultLineSpacing;
    const double total = textHeight + statusGap + statusMetrics.height();
    const double left = content.left() + resultPadding;
    const double width = content.width() - 2 * resultPadding;
    double top = content.center().y() - total / 2;

    painter.setFont(block.font);
    painter.setPen(QColor(255, 255, 255, 240));  // 94 %
    painter.drawText(QRectF(left, top, width, textMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     block.line1);
    if (lines == 2) {
        top += textMetrics.height() + resultLineSpacing;
        painter.drawText(QRectF(left, top, width, textMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         block.line2);
    }
    top += textMetrics.height() + statusGap;
    painter.setFont(statusFont_);
    painter.setPen(withAlpha(ui::style::accent, 0.92));
    painter.drawText(QRectF(left, top, width, statusMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     block.status);
}

}  // namespace duzuruz::ui
