/*
 * Turns the style constants into Qt objects: tint colours, fonts, rgba strings for style sheets,
 * labels, per-widget text colour, the application palette and the application style sheet. Every
 * font starts from the application's default font, and every colour comes from the shared
 * constants.
 */
#include "ui/Style.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>

namespace duzuruz::ui::style {

// Keeps the tint's hue and sets its opacity to 14 %, used as the fill behind a chosen control.
QColor tintFill(const QColor& tint) {
    QColor fill = tint;
    fill.setAlphaF(0.14f);
    return fill;
}

// The orange tint maps to recordingTint. A value outside the enum falls back to mint.
QColor tintColor(QuickPanelModel::Tint tint) {
    switch (tint) {
        case QuickPanelModel::Tint::mint:
            return mint;
        case QuickPanelModel::Tint::orange:
            return recordingTint;
        case QuickPanelModel::Tint::violet:
            return violet;
        case QuickPanelModel::Tint::silver:
            return silver;
    }
    return mint;
}

// A value outside the enum falls back to mint.
QColor tintColor(SidebarAttention::Tint tint) {
    switch (tint) {
        case SidebarAttention::Tint::accent:
            return accent;
        case SidebarAttention::Tint::violet:
            return violet;
        case SidebarAttention::Tint::mint:
            return mint;
        case SidebarAttention::Tint::danger:
            return danger;
        case SidebarAttention::Tint::amber:
            return amber;
    }
    return mint;
}

// The family comes from the application font, so it follows the desktop; only the size, and
// optionally the weight, change.
QFont font(double pointSize, bool semibold) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(pointSize);
    if (semibold) {
        f.setWeight(QFont::DemiBold);
    }
    return f;
}

// All capitals are applied at render time, so eyebrow texts appear in upper case whatever case
// their strings use, with 0.8 px of extra spacing between letters.
QFont eyebrowFont() {
    QFont f = font(eyebrowSize);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    f.setCapitalization(QFont::AllUppercase);
    return f;
}

// Alpha is written as an integer from 0 to 255: opaque white gives "rgba(255, 255, 255, 255)".
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QLabel* makeLabel(const QString& caption, const QFont& font, const QColor& ink, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setFont(font);
    setInk(label, ink);
    return label;
}

// Sets both WindowText and Text, so the colour holds for labels and for widgets that draw with the
// Text role.
void setInk(QWidget* widget, const QColor& ink) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, ink);
    colours.setColor(QPalette::Text, ink);
    widget->setPalette(colours);
}

QPalette palette() {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, surfaceRaised);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, textTertiary);
    p.setColor(QPalette::Link, accent);
    // Disabled text in all three text roles fades to the tertiary colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, textTertiary);
    }
    return p;
}

// The multi-argument arg calls fill the lowest placeholders first: three strings take %1 to %3,
// then the radius, the height and three more strings. %9 is controlHeight - 2, which leaves room
// for the 1-px top and bottom borders.
QString styleSheet() {
    // %1 text, %2 surface, %3 hairline, %4 control radius, %5 control height, %6 raised, %7 accent,
    // %8 tertiary, %9 control height inside the border
    return QStringLiteral(
               "QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: 4px; }"
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: %4px;"
               " min-height: %5px; padding: 0 12px; }"
               "QPushButton:hover { background-color: %6; }"
               "QPushButton:focus { border-color: %7; }"
               "QPushButton:disabled { color: %8; }"
               "QPushButton::menu-indicator { subcontrol-position: right center; right: 8px; }"
               "QLineEdit, QPlainTextEdit, QTextEdit, QComboBox { color: %1; background-color: %2;"
               " border: 1px solid %3; border-radius: %4px; selection-background-color: %7; }"
               "QLineEdit, QComboBox { min-height: %9px; padding: 0 10px; }"
               "QPlainTextEdit, QTextEdit { padding: 6px; }"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border-color: %7; }"
               "QLineEdit:disabled, QComboBox:disabled { color: %8; }"
               "QComboBox QAbstractItemView { color: %1; background-color: %6; border: 1px solid %3;"
               " selection-background-color: %2; outline: none; }"
               "QMenu { color: %1; background-color: %6; border: 1px solid %3; padding: 4px; }"
               "QMenu::item { padding: 6px 16px; border-radius: 6px; }"
               "QMenu::item:selected { background-color: %2; }"
               "QMenu::item:disabled { color: %8; }"
               "QScrollArea { background: transparent; border: none; }"
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: %8; border-radius: 3px; min-height: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(rgba(text), rgba(surface), rgba(hairline))
        .arg(controlRadius)
        .arg(controlHeight)
        .arg(rgba(surfaceRaised), rgba(accent), rgba(textTertiary))
        .arg(controlHeight - 2);
}

}  // namespace duzuruz::ui::style
