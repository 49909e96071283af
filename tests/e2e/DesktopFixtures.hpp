#pragma once

#include "TestDesktop.hpp"
#include "TestSupport.hpp"
#include "app/TextInserter.hpp"
#include "services/accessibility/AccessibilityBus.hpp"
#include "services/clipboard/Clipboard.hpp"

#include <QGuiApplication>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace duzuruz::test {

// One headless desktop per test process, with this process as a Qt application on it and the delivery
// services connected, as the program sets them up.
class Desktop {
  public:
    static Desktop& get();

    X11Desktop& x11() { return *x11_; }
    AccessibilityBus& accessibility() { return *accessibility_; }
    Clipboard& clipboard() { return *clipboard_; }
    TextInserter& inserter() { return *inserter_; }

  private:
    Desktop();
    std::unique_ptr<TestDesktop> desktop_;
    std::unique_ptr<AccessibilityBus> accessibility_;
    std::unique_ptr<QGuiApplication> application_;
    std::unique_ptr<X11Desktop> x11_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<TextInserter> inserter_;
};

// Keeps this process's event loop turning, e.g. while another process reads a clipboard we own.
void pump();
// Turns the event loop until `done` holds or the time is up; returns whether it holds.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A real text field in another process: a GTK 3 entry or a Qt 6 line edit.
class TextField {
  public:
    enum class Toolkit { gtk, qt };
    // `accessible` false keeps the application off the accessibility bus.
    TextField(Toolkit toolkit, bool accessible = true);

    std::string text();
    void set(const std::string& text);
    void select(int start, int end);
    void setReadOnly();  // GTK only
    void claimFocus();   // GTK only: focuses the entry even while its window is in the background
    int pid() const { return process_->pid(); }
    ChildProcess& process() { return *process_; }

  private:
    std::string ask(const std::string& command, const std::string& answerPrefix);
    Toolkit toolkit_;
    std::unique_ptr<ChildProcess> process_;
};

// Another program that owns and reads the clipboard.
class ClipboardPeer {
  public:
    ClipboardPeer();
    void setImageAndText(const std::string& text);
    void setText(const std::string& text);
    // MIME type → data, as another program sees the clipboard now.
    std::map<std::string, std::string> read();

  private:
    ChildProcess process_;
};

std::string jsonString(const std::string& text);

// Captures the frontmost application as a dictation would, and delivers into it.
std::optional<TextInserter::Target> captureFrontmost();
TextInserter::Result deliver(const std::string& text, const std::optional<TextInserter::Target>& target);

}  // namespace duzuruz::test
