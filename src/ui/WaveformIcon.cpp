/*
 * Draws the status item's waveform as an image or a multi-size icon, in one tint on a transparent
 * ground. waveformBars places one rounded bar per height in point space, and waveformImage fills
 * those bars at a device pixel ratio. waveformTrayImage reuses that drawing from two pixels per
 * point upwards. Below that it lays the bars out again on whole pixels, with one pitch, one width
 * and heights that match the icon's parity. waveformIcon builds a tray image for each size in
 * waveformIconPixelSizes and gathers them into one QIcon, so a tray can pick the size that suits
 * it.
 */
#include "ui/WaveformIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace duzuruz::ui {

namespace {

// These are point measures for an icon of any point size; the tray path multiplies them by its
// pixels-per-point scale before using them.
constexpr qreal barWidth = 1.55;
constexpr qreal minimumBarHeight = 2.4;
constexpr qreal sideInset = 2.1;
constexpr qreal verticalInset = 4;

}  // namespace

// Bars are spaced evenly between the two side insets, with the first centre on the left inset and
// the last on the right. Each bar stands vertically centred, so it grows up and down from the
// middle.
std::array<QRectF, MenuBarWaveformRenderer::barCount> waveformBars(
    const MenuBarWaveformRenderer::Heights& heights, QSizeF size) {
    std::array<QRectF, MenuBarWaveformRenderer::barCount> result;
    const qreal w = size.width();
    const qreal h = size.height();
    // The divisor is the number of gaps between bars, so the last index lands exactly on the right
    // inset.
    const qreal last = qreal(result.size() - 1);
    for (size_t j = 0; j < result.size(); ++j) {
        // For 18 points, bar 0 is centred at 2.1 and the last bar at 15.9; the others fall evenly
        // in between.
        const qreal centreX = sideInset + (w - 2 * sideInset) * qreal(j) / last;
        // A height scales the room left after the vertical inset (14 for 18 points), so 0.5 gives
        // 7. The floor of 2.4 keeps a silent bar visible as a short capsule.
        const qreal height = std::max((h - verticalInset) * qreal(heights[j]), minimumBarHeight);
        result[j] = QRectF(centreX - barWidth / 2, h / 2 - height / 2, barWidth, height);
    }
    return result;
}

QImage waveformImage(const MenuBarWaveformRenderer::Heights& heights, QColor tint, qreal devicePixelRatio,
                     QSizeF size) {
    // The epsilon keeps a product that floating point puts a hair above a whole number from
    // rounding up to one extra pixel row or column.
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio - 1e-9)),
                       int(std::ceil(size.height() * devicePixelRatio - 1e-9)));
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    // With the ratio set, the painter works in points, so waveformBars' point rectangles need no
    // scaling.
    result.setDevicePixelRatio(devicePixelRatio);
    result.setText(QStringLiteral("Description"), QString::fromUtf8(waveformIconDescription));

    QPainterPath path;
    // Winding fill paints the union of the capsules, so any overlap still fills instead of
    // cancelling out.
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& bar : waveformBars(heights, size)) {
        path.addRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, tint);
    return result;
}

// Example at 22 pixels: scale is 22/18 ≈ 1.22 and the pitch is lround(13.8/6 × 1.22) = 3. The
// ideal width 1.89 rounds to 2, and (22 − 2) is even, so the width stays 2. The left edge is then
// (22 − (18 + 2))/2 = 1.
QImage waveformTrayImage(const MenuBarWaveformRenderer::Heights& heights, QColor tint, int pixels) {
    const qreal scale = pixels / waveformIconPointSize.width();
    // From two pixels per point the exact drawing is sharp enough. For example, 36 pixels gives
    // scale 2, and the icon is painted at ratio 2 into 36 × 36 pixels.
    if (scale >= 2) {
        QImage exact = waveformImage(heights, tint, scale);
        // The ratio is reset so that the image reports its size in pixels, which is how
        // waveformIcon hands it over.
        exact.setDevicePixelRatio(1);
        return exact;
    }
    // The pitch is at least 2, so that there is room for a bar of width 1 plus a gap.
    const int pitch =
        std::max(2, int(std::lround((waveformIconPointSize.width() - 2 * sideInset) / 6 * scale)));
    // The width closest to the ideal that still leaves a gap; the size's parity when that is near enough,
    // since then the row of bars sits exactly in the middle.
    const qreal idealWidth = barWidth * scale;
    int width = std::clamp(int(std::lround(idealWidth)), 1, pitch - 1);
    // At 16 pixels the width is 1 and (16 − 1) is odd. Width 0 is too small and width 2 would
    // close the gap at pitch 2, so the width stays 1.
    if ((pixels - width) % 2 != 0) {
        for (const int other : {width - 1, width + 1}) {
            if (other >= 1 && other <= pitch - 1 && std::abs(other - idealWidth) <= 1.0) {
                width = other;
                break;
            }
        }
    }
    // Here 6 counts the pitches between the seven bars of the row, and adding the width gives the
    // row's full span. Integer division puts any odd pixel on the right.
    const int left = (pixels - (6 * pitch + width)) / 2;

    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    result.setText(QStringLiteral("Description"), QString::fromUtf8(waveformIconDescription));
    QPainter painter(&result);
    // Thin bars are drawn without antialiasing and as plain rectangles, so that they keep hard
    // whole-pixel edges.
    painter.setRenderHint(QPainter::Antialiasing, width >= 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The vertical inset is scaled into pixels, as in the exact drawing.
    const qreal usable = pixels - verticalInset * scale;
    for (size_t j = 0; j < heights.size(); ++j) {
        const qreal ideal = std::max(usable * qreal(heights[j]), minimumBarHeight * scale);
        // Rounded to the size's parity so that the bar is centred on whole pixels.
        const int parity = pixels % 2;
        // At 22 pixels (parity 0), an ideal height of 7.3 becomes 2 × lround(3.65) = 8. At 21
        // pixels (parity 1) it becomes 1 + 2 × lround(3.15) = 7, so (pixels − height) is even and
        // the bar starts on a whole pixel. No bar is shorter than it is wide.
        const int height = std::max(parity + 2 * int(std::lround((ideal - parity) / 2)), width);
        const QRectF bar(left + int(j) * pitch, (pixels - height) / 2, width, height);
        if (width >= 3) {
            painter.drawRoundedRect(bar, width / 2.0, width / 2.0);
        } else {
            painter.drawRect(bar);
        }
    }
    return result;
}

QIcon waveformIcon(std::span<const float> samples, QColor tint) {
    return waveformIcon(MenuBarWaveformRenderer::displayAmplitudes(samples), tint);
}

QIcon waveformIcon(const MenuBarWaveformRenderer::Heights& heights, QColor tint) {
    QIcon result;
    // Each image is added at ratio 1, so its pixel size is the size that QIcon matches against.
    for (const int pixels : waveformIconPixelSizes) {
        // Drawn at the exact pixel size and handed over at ratio 1, so the icon picks by pixels alone.
        result.addPixmap(QPixmap::fromImage(waveformTrayImage(heights, tint, pixels)));
    }
    return result;
}

}  // namespace duzuruz::ui
