#pragma once

#include "app/DictationPorts.hpp"

#include <functional>
#include <memory>

class QGuiApplication;

namespace duzuruz {

class AppDelegate;

// What the desktop interface offers the controller: the HUD, the status item with its quick panel and the
// main window. The interface layer implements it; without one the program runs with no window at all.
class ShellPort {
  public:
    virtual ~ShellPort() = default;
    virtual DictationHUD& hud() = 0;
    // The status item and its panel; false when the desktop has no tray (the main window is then the way in).
    virtual bool createStatusItem() = 0;
    virtual void showMainWindow() = 0;
    // The main window or the quick panel is on screen (the ambient meter runs only then).
    virtual bool isSurfaceVisible() const = 0;
};

// How the executable plugs its interface in: the Qt application object it needs (widgets need more than
// the GUI one) and the shell built around the controller.
struct InterfaceHooks {
    std::function<std::unique_ptr<QGuiApplication>(int& argc, char** argv)> makeApplication;
    std::function<std::unique_ptr<ShellPort>(AppDelegate& delegate)> makeShell;
};

}  // namespace duzuruz
