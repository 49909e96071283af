#pragma once

#include "core/settings/OutputMode.hpp"

#include <QColor>
#include <QIcon>
#include <QRectF>

#include <string_view>

class QPainter;

namespace duzuruz::ui {

// The program's own line icons, drawn on a 16-unit grid so they never depend on the desktop's icon theme.
enum class Glyph {
    wand,
    alignLeft,
    quote,
    openApp,
    power,
    waveform,
    micBadge,
    cpu,
    checkShield,
    checkCircle,
    micSlash,
    warning,
    keyboard,
    copy,
    history,
    gear,
    search,
};

void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& ink);
// The glyph of an output mode: wand, align left, quote.
Glyph glyphOf(OutputMode mode);
// The glyph a symbol name stands for ("waveform.badge.mic", "cpu", …); the plain waveform for unknown ones.
Glyph glyphOf(std::string_view symbolName);
// An icon for standard widgets (tool buttons, menus), drawn at 1× and 2×.
QIcon glyphIcon(Glyph glyph, const QColor& ink, int size = 16);

}  // namespace duzuruz::ui
