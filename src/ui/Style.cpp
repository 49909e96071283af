#include "ui/Style.hpp"

#include <QFont>
#include <QGuiApplication>

namespace duzuruz::ui::style {

QColor tintFill(const QColor& tint) {
    QColor fill = tint;
    fill.setAlphaF(0.14f);
    return fill;
}

QFont font(double pointSize, bool semibold) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(pointSize);
    if (semibold) {
        f.setWeight(QFont::DemiBold);
    }
    return f;
}

QFont eyebrowFont() {
    QFont f = font(eyebrowSize);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    f.setCapitalization(QFont::AllUppercase);
    return f;
}

QString styleSheet() {
    auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    return QStringLiteral(
               "QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: 4px; }"
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: %4px;"
               " min-height: %5px; padding: 0 12px; }"
               "QPushButton:hover { background-color: %6; }"
               "QPushButton:focus { border-color: %7; }"
               "QPushButton:disabled { color: %8; }")
        .arg(rgba(text), rgba(surface), rgba(hairline))
        .arg(controlRadius)
        .arg(controlHeight)
        .arg(rgba(surfaceRaised), rgba(accent), rgba(textTertiary));
}

}  // namespace duzuruz::ui::style
