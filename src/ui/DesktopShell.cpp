/*
 * Desktop front end that holds the dictation HUD, the tray status item with its quick panel, and
 * the main window, all driven through the AppDelegate. Showing the panel or the main window starts
 * the ambient meter. When either one closes, surfaceClosed stops the meter once neither is visible
 * and no recording is under way. hooks hands start-up one factory for the Qt application and one
 * for this shell.
 */
#include "ui/DesktopShell.hpp"

#include "app/AppDelegate.hpp"
#include "app/DictationSession.hpp"
#include "app/SessionState.hpp"
#include "core/Log.hpp"
#include "ui/DictationHUDController.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarQuickPanel.hpp"
#include "ui/StatusItem.hpp"
#include "ui/Style.hpp"

#include <QApplication>
#include <QIcon>

namespace duzuruz::ui {

DesktopShell::DesktopShell(AppDelegate& delegate)
    : delegate_(delegate), hud_(std::make_unique<DictationHUDController>(delegate.visuals())) {}

// Defined here, where the headers for the types held by the unique_ptr members are included.
DesktopShell::~DesktopShell() = default;

DictationHUD& DesktopShell::hud() {
    return *hud_;
}

bool DesktopShell::createStatusItem() {
    // The panel is built even without a tray, so the callbacks and connections below always have a
    // panel. Its first callback closes it and opens the main window; the second quits.
    panel_ = std::make_unique<MenuBarQuickPanel>(
        delegate_,
        [this] {
            panel_->close();
            showMainWindow();
        },
        [] { QCoreApplication::quit(); });
    connect(panel_.get(), &MenuBarQuickPanel::shown, this,
            [this] { delegate_.dictation().startAmbientMeterIfPossible(); });
    connect(panel_.get(), &MenuBarQuickPanel::closed, this, &DesktopShell::surfaceClosed);
    if (!StatusItem::isAvailable()) {
        log::info("Vadavuv Kivo found no system tray; the main window is the way in");
        return false;
    }
    // The tray icon toggles the panel at the icon's geometry, and create's result becomes the
    // return value.
    statusItem_ = std::make_unique<StatusItem>(delegate_.session(), delegate_.visuals(),
                                               [this](QRect geometry) { panel_->toggle(geometry); });
    return statusItem_->create();
}

void DesktopShell::showMainWindow() {
    // The window is created on first use and kept, so the closed connection is made only once.
    if (!window_) {
        window_ = std::make_unique<MainWindow>(delegate_);
        connect(window_.get(), &MainWindow::closed, this, &DesktopShell::surfaceClosed);
    }
    // A minimised window still counts as shown: bring it back from the taskbar first.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    delegate_.refreshPermissions();
    delegate_.dictation().startAmbientMeterIfPossible();
}

bool DesktopShell::isSurfaceVisible() const {
    return (window_ && window_->isVisible()) || (panel_ && panel_->isShown());
}

void DesktopShell::surfaceClosed() {
    // The meter stops only when both surfaces are hidden and the session is not recording.
    if (!isSurfaceVisible() && delegate_.session().uiState() != AppDelegate::UIState::recording) {
        delegate_.dictation().stopAmbientMeter();
    }
}

InterfaceHooks DesktopShell::hooks() {
    return {[](int& argc, char** argv) -> std::unique_ptr<QGuiApplication> {
                // A QApplication rather than a bare QGuiApplication, because the shell shows
                // widgets; the palette and stylesheet apply to the whole application.
                auto application = std::make_unique<QApplication>(argc, argv);
                // The desktop matches windows to the installed menu entry and its icon by this name.
                QGuiApplication::setDesktopFileName(QStringLiteral("org.duzuruzozir.DuzuruzOzir"));
                QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.duzuruzozir.DuzuruzOzir")));
                QApplication::setPalette(style::palette());
                application->setStyleSheet(style::styleSheet());
                return application;
            },
            [](AppDelegate& delegate) -> std::unique_ptr<ShellPort> {
                return std::make_unique<DesktopShell>(delegate);
            }};
}

}  // namespace duzuruz::ui
