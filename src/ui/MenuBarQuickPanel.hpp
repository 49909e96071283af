#pragma once

#include "core/visuals/QuickPanelModel.hpp"

#include <QRect>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>

class QLabel;

namespace duzuruz {

class AppDelegate;

namespace ui {

class InterpretationButton;
class MenuBarField;

// The tray icon's popup: what the dictation key does now over a live waveform framed in the state's tint,
// the three output modes, "Open" and quit. It closes when it loses focus or on Escape, and draws the
// waveform only while it is on screen.
class MenuBarQuickPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 386;
    static constexpr int kHeight = 277;

    MenuBarQuickPanel(AppDelegate& delegate, std::function<void()> openApp, std::function<void()> quitApp,
                      QWidget* parent = nullptr);
    ~MenuBarQuickPanel() override;

    // Closes the panel when it is shown, else shows it at the tray icon (an empty rectangle when the
    // icon's place is unknown).
    void toggle(QRect trayIconGeometry);
    void showAt(QRect trayIconGeometry);
    bool isShown() const;

    // Where the panel goes for that tray icon, on the screen under it.
    static QPoint placement(QRect trayIconGeometry);

    const QuickPanelModel::Model& model() const { return model_; }

  signals:
    void shown();
    void closed();

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();

    AppDelegate& delegate_;
    std::function<void()> openApp_;
    std::function<void()> quitApp_;
    QuickPanelModel::Model model_;
    MenuBarField* field_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    std::array<InterpretationButton*, 3> modeButtons_{};
    bool announcedShown_ = false;
    std::chrono::steady_clock::time_point lastClosed_{};
};

}  // namespace ui
}  // namespace duzuruz
