#pragma once

#include "app/ShellPort.hpp"

#include <QObject>

#include <memory>

namespace duzuruz {

class AppDelegate;

namespace ui {

class DictationHUDController;
class MainWindow;
class MenuBarQuickPanel;
class StatusItem;

// The windows around the controller: the tray's status item and its quick panel, the HUD and the main
// window, with the rules for when the ambient meter may run.
class DesktopShell : public QObject, public ShellPort {
  public:
    explicit DesktopShell(AppDelegate& delegate);
    ~DesktopShell() override;

    DictationHUD& hud() override;
    bool createStatusItem() override;
    void showMainWindow() override;
    bool isSurfaceVisible() const override;

    // For the screenshots and tests.
    MainWindow* mainWindow() const { return window_.get(); }
    MenuBarQuickPanel* quickPanel() const { return panel_.get(); }
    StatusItem* statusItem() const { return statusItem_.get(); }

    // The hooks the executable gives the application.
    static InterfaceHooks hooks();

  private:
    void surfaceClosed();

    AppDelegate& delegate_;
    std::unique_ptr<DictationHUDController> hud_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<MenuBarQuickPanel> panel_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace ui
}  // namespace duzuruz
