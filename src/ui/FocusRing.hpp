#pragma once

#include <QAbstractButton>
#include <QFocusEvent>

namespace duzuruz::ui {

// A painted button that shows a focus ring only to keyboard users: a click or a window opening gives it
// focus without one.
class KeyboardFocusButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    bool showsFocusRing() const { return ring_ && hasFocus(); }

    void focusInEvent(QFocusEvent* event) override {
        ring_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        ring_ = false;
        QAbstractButton::focusOutEvent(event);
    }

  private:
    bool ring_ = false;
};

}  // namespace duzuruz::ui
