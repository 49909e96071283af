#pragma once

#include "core/studio/StudioConsole.hpp"

#include <QColor>
#include <QWidget>

#include <array>

class QAbstractButton;

namespace duzuruz::ui {

class AttentionCard;

// The main window's left column: the mark, the three pages and the card that says what needs the user.
class Sidebar : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 232;

    explicit Sidebar(QWidget* parent = nullptr);

    void setPage(ConsolePage page);
    void setAttention(const SidebarAttention& attention);
    const SidebarAttention& attention() const { return attention_; }
    QAbstractButton* pageButton(ConsolePage page) const;
    QWidget* attentionCard() const;

  signals:
    void pageRequested(ConsolePage page);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::array<QAbstractButton*, 3> pages_{};
    AttentionCard* card_ = nullptr;
    SidebarAttention attention_;
    bool settingPage_ = false;
};

// The title a page goes by in the sidebar: "Studio", "History", "Settings".
QString pageTitle(ConsolePage page);

}  // namespace duzuruz::ui
