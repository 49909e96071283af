#pragma once

#include "core/studio/StudioConsole.hpp"

#include <QWidget>

class QStackedWidget;

namespace duzuruz {

class AppDelegate;
class SessionState;
class SettingsState;

// The card's inputs as the controller publishes them.
AttentionInputs attentionInputs(const SessionState& session, const SettingsState& settings);

namespace ui {

class HistoryConsolePage;
class SettingsPage;
class Sidebar;
class StudioPage;

// The program's main window, the Studio: 1120 × 556, its height fixed, reused when closed. A sidebar with
// the pages and the attention card beside the page on show; it opens on the studio page.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 556;
    static constexpr int kMinimumWidth = 980;

    explicit MainWindow(AppDelegate& delegate, QWidget* parent = nullptr);

    ConsolePage page() const { return page_; }
    void showPage(ConsolePage page);

    Sidebar* sidebar() const { return sidebar_; }
    StudioPage* studioPage() const { return studio_; }
    HistoryConsolePage* historyPage() const { return history_; }
    SettingsPage* settingsPage() const { return settings_; }

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void refreshAttention();

    AppDelegate& delegate_;
    Sidebar* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    StudioPage* studio_ = nullptr;
    HistoryConsolePage* history_ = nullptr;
    SettingsPage* settings_ = nullptr;
    ConsolePage page_ = ConsolePage::studio;
};

}  // namespace ui
}  // namespace duzuruz
