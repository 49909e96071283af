#pragma once

#include "services/input/KeySource.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace duzuruz {

// Key presses and releases read from the kernel's input devices, for where X cannot help: no X server
// (a Wayland session) or the fn key, which only some keyboards report (KEY_FN) and X never sees. Devices
// are read, never grabbed. Events are delivered on the thread that created the source (a Qt event loop).
class EvdevKeySource {
  public:
    enum class Problem {
        none,
        noDevices,      // no input devices at all
        noPermission,   // devices exist but this user may not read them
        keyNotReported  // readable keyboards, but none reports the key
    };

    struct Opened {
        std::unique_ptr<EvdevKeySource> source;
        Problem problem = Problem::none;
    };

    // Opens every readable keyboard in `directory`; succeeds when at least one reports `key`.
    static Opened open(Hotkey key, KeyEventHandler handler,
                       const std::filesystem::path& directory = "/dev/input");
    ~EvdevKeySource();
    EvdevKeySource(const EvdevKeySource&) = delete;
    EvdevKeySource& operator=(const EvdevKeySource&) = delete;

  private:
    struct Device;
    explicit EvdevKeySource(KeyEventHandler handler);
    void drain(Device& device);

    KeyEventHandler handler_;
    std::vector<std::unique_ptr<Device>> devices_;
    // The handler may end monitoring, destroying this source in the middle of a batch.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace duzuruz
