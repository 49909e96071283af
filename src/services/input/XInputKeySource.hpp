#pragma once

#include "services/input/KeySource.hpp"
#include "services/x11/X11Display.hpp"

#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace duzuruz {

// Every key press and release on the X server, from XInput2 raw events on the root window: nothing is
// grabbed, so the focused application still gets its keys. Right Alt is recognised by its physical key
// (in AltGr layouts the same key carries ISO_Level3_Shift); X never sees an Fn key. Events are delivered
// on the thread that created the source, which must run a Qt event loop.
class XInputKeySource {
  public:
    static std::unique_ptr<XInputKeySource> open(KeyEventHandler handler, std::string* problem = nullptr);
    ~XInputKeySource();
    XInputKeySource(const XInputKeySource&) = delete;
    XInputKeySource& operator=(const XInputKeySource&) = delete;

    int rightAltKeycode() const { return rightAlt_; }

  private:
    XInputKeySource(X11Display display, int opcode, int rightAlt, std::optional<int> xtestDevice,
                    KeyEventHandler handler);
    void drain();

    X11Display display_;
    int opcode_;
    int rightAlt_;
    std::optional<int> xtestDevice_;
    KeyEventHandler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The handler may end monitoring, destroying this source in the middle of a batch.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace duzuruz
