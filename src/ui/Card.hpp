#pragma once

#include "ui/Style.hpp"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace duzuruz::ui {

// A rounded surface with a hairline border; its children are laid out in a column with the card's padding.
class Card : public QWidget {
  public:
    explicit Card(QWidget* parent = nullptr, int padding = style::gap4) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(style::gap2);
    }
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(style::hairline, 1));
        p.setBrush(style::surface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style::cardRadius,
                          style::cardRadius);
    }
};

// A one-pixel separator.
class Hairline : public QWidget {
  public:
    explicit Hairline(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), style::hairline); }
};

}  // namespace duzuruz::ui
