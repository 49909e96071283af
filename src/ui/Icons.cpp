/*
 * Draws the program's line icons with QPainter. drawGlyph maps a 16-unit design grid onto any box
 * and strokes or fills each glyph's shapes with one ink colour, leaving the caller's painter as it
 * found it. glyphOf turns an output mode or a symbol name into a Glyph. glyphIcon renders a glyph
 * into 1× and 2× pixmaps and gathers them into one QIcon, so custom painting and standard widgets
 * share a single definition of each shape.
 */
#include "ui/Icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace duzuruz::ui {

namespace {

// A four-pointed sparkle centred on `c` with arms of `r`.
QPainterPath sparkle(QPointF c, double r) {
    // The control points sit `w` from the centre on both axes, 28% of an arm, so each curve bows
    // inward and the arms meet in a narrow waist; with r = 3.2, w is about 0.9.
    const double w = r * 0.28;
    // Starts at the top tip and runs through the right, bottom and left tips back to the top, so
    // the outline closes on itself and fills as one shape.
    QPainterPath path(QPointF(c.x(), c.y() - r));
    path.quadTo(QPointF(c.x() + w, c.y() - w), QPointF(c.x() + r, c.y()));
    path.quadTo(QPointF(c.x() + w, c.y() + w), QPointF(c.x(), c.y() + r));
    path.quadTo(QPointF(c.x() - w, c.y() + w), QPointF(c.x() - r, c.y()));
    path.quadTo(QPointF(c.x() - w, c.y() - w), QPointF(c.x(), c.y() - r));
    return path;
}

}  // namespace

// Line icons on a 16-unit grid, scaled into `box`.
void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& ink) {
    // save and restore bracket the transform, pen and brush changes below, so the painter returns
    // to the caller unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // After this one unit is box.width() / 16 pixels: a 32×32 box doubles every coordinate, and
    // the 1.5 pen width scales with it to 3 pixels. A non-square box stretches the glyph.
    p.scale(box.width() / 16.0, box.height() / 16.0);
    // Each case starts from this pen with no brush; cases that fill a shape swap them themselves.
    QPen pen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case Glyph::wand:
            p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
            // The sparkles are filled, not stroked, so the outline pen is dropped and the ink
            // becomes the brush; the largest sits just past the wand's upper end at (10, 6).
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPath(sparkle({12.2, 3.6}, 3.2));
            p.drawPath(sparkle({5.2, 3.2}, 1.8));
            p.drawPath(sparkle({13.2, 10.6}, 1.8));
            break;
        case Glyph::alignLeft:
            p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
            p.drawLine(QPointF(2, 7), QPointF(10, 7));
            p.drawLine(QPointF(2, 10.5), QPointF(14, 10.5));
            p.drawLine(QPointF(2, 14), QPointF(8, 14));
            break;
        case Glyph::quote:
            // Two identical marks, the second shifted 7 units to the right.
            for (const double x : {2.0, 9.0}) {
                // An opening quote: a filled dot with a tail curling up to the right.
                p.setPen(Qt::NoPen);
                p.setBrush(ink);
                p.drawEllipse(QPointF(x + 2.6, 10.4), 2.6, 2.6);
                // The pen returns and the brush goes for the tail, which is stroked; with the
                // brush left on, the curve would be filled as well.
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                QPainterPath tail(QPointF(x + 0.4, 10.4));
                tail.cubicTo(QPointF(x + 0.2, 7.0), QPointF(x + 2.2, 4.4), QPointF(x + 5.0, 3.6));
                p.drawPath(tail);
            }
            break;
        // A rounded frame left open at its top-right corner, where the arrow leaves it: the path
        // runs from (8, 2.5) round to (13.5, 8), each corner a quadratic curve of 2.5 units.
        case Glyph::openApp: {
            QPainterPath frame(QPointF(8, 2.5));
            frame.lineTo(QPointF(5, 2.5));
            frame.quadTo(QPointF(2.5, 2.5), QPointF(2.5, 5));
            frame.lineTo(QPointF(2.5, 11));
            frame.quadTo(QPointF(2.5, 13.5), QPointF(5, 13.5));
            frame.lineTo(QPointF(11, 13.5));
            frame.quadTo(QPointF(13.5, 13.5), QPointF(13.5, 11));
            frame.lineTo(QPointF(13.5, 8));
            p.drawPath(frame);
            p.drawLine(QPointF(7, 9), QPointF(13.5, 2.5));
            p.drawPolyline(QPolygonF({QPointF(9.5, 2.5), QPointF(13.5, 2.5), QPointF(13.5, 6.5)}));
            break;
        }
        case Glyph::power:
            // Qt arc angles are in sixteenths of a degree, counterclockwise from three o'clock;
            // starting at 120° and sweeping 300° ends at 60°, leaving a 60° gap centred on the top
            // for the vertical stroke.
            p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
            p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
            break;
        case Glyph::waveform:
            // Bars 2.5 units apart from x = 3 to x = 13, each centred on y = 8; the middle one
            // runs from 2 to 14.
            for (int i = 0; i < 5; ++i) {
                static constexpr double heights[] = {4, 8, 12, 8, 4};
                const double x = 3 + i * 2.5;
                p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
            }
            break;
        case Glyph::micBadge:
            // Three bars centred on y = 7 at x = 2, 4.5 and 7, then a small microphone to their
            // right.
            for (int i = 0; i < 3; ++i) {
                static constexpr double heights[] = {4, 9, 5};
                const double x = 2 + i * 2.5;
                p.drawLine(QPointF(x, 7 - heights[i] / 2), QPointF(x, 7 + heights[i] / 2));
            }
            p.drawRoundedRect(QRectF(10, 5.5, 3.4, 6), 1.7, 1.7);
            // From 180° a further 180° counterclockwise: the lower half of the ellipse, cradling
            // the capsule above it.
            p.drawArc(QRectF(8.8, 7.5, 5.8, 5.6), 180 * 16, 180 * 16);
            p.drawLine(QPointF(11.7, 13.1), QPointF(11.7, 14.8));
            break;
        case Glyph::cpu:
            p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.6, 1.6);
            p.drawRect(QRectF(6.2, 6.2, 3.6, 3.6));
            // Two pins per side, at 6 and 10 along each edge, reaching from the chip's outline to
            // 1.2 units from the grid's border.
            for (const double c : {6.0, 10.0}) {
                p.drawLine(QPointF(c, 1.2), QPointF(c, 3.5));
                p.drawLine(QPointF(c, 12.5), QPointF(c, 14.8));
                p.drawLine(QPointF(1.2, c), QPointF(3.5, c));
                p.drawLine(QPointF(12.5, c), QPointF(14.8, c));
            }
            break;
        case Glyph::checkShield: {
            QPainterPath shield(QPointF(8, 1.8));
            shield.lineTo(QPointF(13.2, 3.8));
            shield.cubicTo(QPointF(13.2, 9.5), QPointF(11, 12.6), QPointF(8, 14.4));
            shield.cubicTo(QPointF(5, 12.6), QPointF(2.8, 9.5), QPointF(2.8, 3.8));
            shield.closeSubpath();
            p.drawPath(shield);
            p.drawPolyline(QPolygonF({QPointF(5.6, 8.2), QPointF(7.3, 9.9), QPointF(10.5, 6.4)}));
            break;
        }
        case Glyph::checkCircle:
            p.drawEllipse(QRectF(2, 2, 12, 12));
            p.drawPolyline(QPolygonF({QPointF(5.3, 8.2), QPointF(7.2, 10.1), QPointF(10.8, 6.2)}));
            break;
        case Glyph::micSlash:
            p.drawRoundedRect(QRectF(6, 1.8, 4, 7.6), 2, 2);
            // From 200° over 140° to 340°: the lower part of the ellipse as the stand, before the
            // diagonal strikes everything through.
            p.drawArc(QRectF(3.6, 4.5, 8.8, 7.8), 200 * 16, 140 * 16);
            p.drawLine(QPointF(8, 12.3), QPointF(8, 14.5));
            p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
            break;
        case Glyph::warning: {
            QPainterPath triangle(QPointF(8, 2));
            triangle.lineTo(QPointF(14.5, 13.5));
            triangle.lineTo(QPointF(1.5, 13.5));
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(QPointF(8, 6.3), QPointF(8, 9.4));
            // The dot of the exclamation mark is filled, after the stroked triangle and bar.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(QPointF(8, 11.6), 0.9, 0.9);
            break;
        }
        case Glyph::keyboard:
            p.drawRoundedRect(QRectF(1.5, 4, 13, 8.5), 1.6, 1.6);
            for (int i = 0; i < 4; ++i) {
                // Four key dots at x = 4.2, 6.7, 9.2 and 11.7; a point drawn with the round-capped
                // pen comes out as a round dot.
                p.drawPoint(QPointF(4.2 + i * 2.5, 6.8));
            }
            p.drawLine(QPointF(5, 9.8), QPointF(11, 9.8));
            break;
        case Glyph::copy:
            p.drawRoundedRect(QRectF(5.5, 5.5, 8.5, 8.5), 1.6, 1.6);
            // Only the visible part of the back sheet is drawn, an outline with short returns that
            // stop before the front sheet's edge at 5.5.
            p.drawPolyline(QPolygonF({QPointF(3.5, 10.5), QPointF(2.5, 10.5), QPointF(2.5, 2.5),
                                      QPointF(10.5, 2.5), QPointF(10.5, 3.5)}));
            break;
        case Glyph::history:
            // A negative span sweeps clockwise: from 200° back 330° to 230°, leaving a 30° opening
            // at the lower left.
            p.drawArc(QRectF(2, 2, 12, 12), 200 * 16, -330 * 16);
            p.drawPolyline(QPolygonF({QPointF(1.2, 6.2), QPointF(2.6, 8.4), QPointF(4.6, 6.8)}));
            // The clock's hands: up from the centre, then down to the right.
            p.drawPolyline(QPolygonF({QPointF(8, 4.8), QPointF(8, 8), QPointF(10.2, 9.6)}));
            break;
        case Glyph::gear: {
            p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
            for (int i = 0; i < 8; ++i) {
                // Eight teeth, one every 45°, each a radial stroke from the 4.2-unit ring out to
                // 6.2.
                const double a = i * std::numbers::pi / 4;
                p.drawLine(QPointF(8 + 4.2 * std::cos(a), 8 + 4.2 * std::sin(a)),
                           QPointF(8 + 6.2 * std::cos(a), 8 + 6.2 * std::sin(a)));
            }
            p.drawEllipse(QPointF(8, 8), 4.2, 4.2);
            break;
        }
        case Glyph::search:
            p.drawEllipse(QPointF(6.8, 6.8), 4.3, 4.3);
            p.drawLine(QPointF(10, 10), QPointF(14, 14));
            break;
    }
    p.restore();
}

// Each enumerator returns inside the switch; the final return covers any other value a cast could
// produce and keeps control from falling off the end.
Glyph glyphOf(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return Glyph::wand;
        case OutputMode::clean:
            return Glyph::alignLeft;
        case OutputMode::exact:
            return Glyph::quote;
    }
    return Glyph::wand;
}

Glyph glyphOf(std::string_view symbolName) {
    // A linear scan over eight pairs; names must match exactly, so a different case or an extra
    // suffix falls to the default.
    static constexpr std::pair<std::string_view, Glyph> kSymbols[] = {
        {"waveform", Glyph::waveform},
        {"waveform.badge.mic", Glyph::micBadge},
        {"cpu", Glyph::cpu},
        {"checkmark.shield.fill", Glyph::checkShield},
        {"checkmark.circle.fill", Glyph::checkCircle},
        {"mic.slash.fill", Glyph::micSlash},
        {"exclamationmark.triangle.fill", Glyph::warning},
        {"keyboard.badge.ellipsis", Glyph::keyboard},
    };
    for (const auto& [name, glyph] : kSymbols) {
        if (name == symbolName) {
            return glyph;
        }
    }
    // Unknown names, including the empty one, get the plain waveform.
    return Glyph::waveform;
}

QIcon glyphIcon(Glyph glyph, const QColor& ink, int size) {
    QIcon icon;
    // Each pixmap has size × scale device pixels but, with its device pixel ratio set, measures
    // size logical pixels, so drawGlyph gets the same logical box for both and the 2× copy simply
    // carries twice the detail.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new QPixmap's contents are undefined, so it is cleared to transparent before drawing.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        drawGlyph(p, glyph, QRectF(0, 0, size, size), ink);
        // The painter is ended before the pixmap is added, so the icon receives the finished
        // drawing.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace duzuruz::ui
