#pragma once

#include <QWidget>

class QLabel;

namespace duzuruz {

class AppDelegate;

namespace ui {

// The program's main window: 1120 × 556, its height fixed, reused when closed. The Studio's pages arrive
// in it later; until then it shows what the dictation key does now, the last problem and the last result.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 556;
    static constexpr int kMinimumWidth = 980;

    explicit MainWindow(AppDelegate& delegate, QWidget* parent = nullptr);

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    AppDelegate& delegate_;
    QLabel* state_;
    QLabel* error_;
    QLabel* result_;
};

}  // namespace ui
}  // namespace duzuruz
