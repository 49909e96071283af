#pragma once

#include "core/studio/StudioConsole.hpp"
#include "core/visuals/QuickPanelModel.hpp"

#include <QColor>
#include <QString>

class QFont;
class QLabel;
class QPalette;
class QWidget;

// One visual language for every window: the palette, type sizes and metrics. Widgets take their colours
// and sizes from here, never from literals of their own.
namespace duzuruz::ui::style {

// Colours (dark only, sRGB).
inline const QColor window{0x0B, 0x0D, 0x10};
inline const QColor surface{0x14, 0x17, 0x1C};
inline const QColor surfaceRaised{0x1B, 0x1F, 0x26};
inline const QColor hairline{255, 255, 255, 20};        // 8 %
inline const QColor text{255, 255, 255, 235};           // 92 %
inline const QColor textSecondary{255, 255, 255, 153};  // 60 %
inline const QColor textTertiary{255, 255, 255, 97};    // 38 %
inline const QColor accent = QColor::fromRgbF(1.0f, 0.43f, 0.1f);
inline const QColor mint = QColor::fromRgbF(0.365f, 0.882f, 0.8f);
// The quick panel's recording tint: warmer and lighter than the accent.
inline const QColor recordingTint = QColor::fromRgbF(1.0f, 0.471f, 0.286f);
inline const QColor violet = QColor::fromRgbF(0.616f, 0.525f, 1.0f);
inline const QColor silver{0xB8, 0xC0, 0xCC};
inline const QColor danger{0xFF, 0x5A, 0x5F};
// Asks for a look without alarm: review suggested, limited mode.
inline const QColor amber = QColor::fromRgbF(1.0f, 0.76f, 0.3f);

// A tint as a fill on a dark surface: 14 %.
QColor tintFill(const QColor& tint);
// The colours the state models name.
QColor tintColor(QuickPanelModel::Tint tint);
QColor tintColor(SidebarAttention::Tint tint);

// Type, in points, on the desktop's default family.
inline constexpr double eyebrowSize = 8.5;
inline constexpr double bodySize = 10.5;
inline constexpr double titleSize = 13;
inline constexpr double pageTitleSize = 17;
inline constexpr double captionSize = 15;
QFont font(double pointSize, bool semibold = false);
QFont eyebrowFont();

// Space and shape.
inline constexpr int gap1 = 4, gap2 = 8, gap3 = 12, gap4 = 16, gap6 = 24;
inline constexpr int cardRadius = 12;
inline constexpr int controlHeight = 30;
inline constexpr int controlRadius = 8;

// Motion, in milliseconds.
inline constexpr int appearMs = 160;
inline constexpr int leaveMs = 120;

// A colour as a style sheet writes it.
QString rgba(const QColor& c);

// A label in one font and colour; `setInk` changes the colour of a label's (or any widget's) text.
QLabel* makeLabel(const QString& caption, const QFont& font, const QColor& ink, QWidget* parent);
void setInk(QWidget* widget, const QColor& ink);

// The application palette: dark, whatever the desktop's theme, so every standard widget matches.
QPalette palette();

// The application-wide style sheet for the few standard widgets (buttons, labels, tool tips).
QString styleSheet();

}  // namespace duzuruz::ui::style
