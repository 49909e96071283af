/*
 * Watches Linux input devices for key events and forwards them to a handler on the Qt event
 * thread. open scans a directory for event nodes and keeps each one it can open that reports
 * letter keys or the dictation key. It switches that device's timestamps to the monotonic clock
 * and attaches a socket notifier whose activation drains it. The result pairs the source with a
 * Problem that says why none came back. drain reads events through libevdev, replays dropped
 * events after an overflow, and passes each key press or release to the handler with its hotkey
 * mapping and timestamp.
 */
#include "services/input/EvdevKeySource.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace duzuruz {

namespace {

int linuxKeyCode(Hotkey key) {
    // Any hotkey other than fn maps to the right Alt key.
    return key == Hotkey::fn ? KEY_FN : KEY_RIGHTALT;
}

// Other key codes yield no hotkey but are still reported, with an empty mapping.
std::optional<Hotkey> hotkeyForCode(unsigned code) {
    if (code == KEY_FN) {
        return Hotkey::fn;
    }
    if (code == KEY_RIGHTALT) {
        return Hotkey::rightOption;
    }
    return std::nullopt;
}

}  // namespace

struct EvdevKeySource::Device {
    int fd = -1;
    libevdev* evdev = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    // The notifier goes first so it stops watching the descriptor before that is closed, and
    // libevdev is freed before its descriptor.
    ~Device() {
        notifier.reset();
        if (evdev) {
            libevdev_free(evdev);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

EvdevKeySource::Opened EvdevKeySource::open(Hotkey key, KeyEventHandler handler,
                                            const std::filesystem::path& directory) {
    std::unique_ptr<EvdevKeySource> source(new EvdevKeySource(std::move(handler)));
    bool sawDevice = false;
    bool denied = false;
    bool keyReported = false;
    std::error_code ec;
    // An unreadable directory sets ec and yields no entries, which ends as noDevices.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        // rfind from position 0 is a prefix test for names starting with "event".
        if (entry.path().filename().string().rfind("event", 0) != 0) {
            continue;
        }
        sawDevice = true;
        auto device = std::make_unique<Device>();
        // Non-blocking, so reads that find nothing return -EAGAIN instead of stalling the Qt
        // thread.
        device->fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (device->fd < 0) {
            denied = denied || errno == EACCES || errno == EPERM;
            continue;
        }
        // On failure the Device still owns the descriptor and closes it when it goes out of scope.
        if (libevdev_new_from_fd(device->fd, &device->evdev) != 0) {
            continue;
        }
        // Only keyboards: a device with letter keys, or the dictation key itself.
        const bool reportsKey = libevdev_has_event_code(device->evdev, EV_KEY, linuxKeyCode(key));
        if (!reportsKey && !libevdev_has_event_code(device->evdev, EV_KEY, KEY_A)) {
            continue;
        }
        // Only a device that has the key itself makes the scan succeed; keyboards with letters
        // alone are kept but do not count.
        keyReported = keyReported || reportsKey;
        // The same clock as std::chrono::steady_clock.
        libevdev_set_clock_id(device->evdev, CLOCK_MONOTONIC);
        // The pointer stays valid after the move below, because the Device lives on the heap owned
        // by devices_.
        Device* raw = device.get();
        device->notifier = std::make_unique<QSocketNotifier>(device->fd, QSocketNotifier::Read);
        QObject::connect(device->notifier.get(), &QSocketNotifier::activated,
                         [s = source.get(), raw] { s->drain(*raw); });
        source->devices_.push_back(std::move(device));
    }
    // Outcomes in order: any device with the key is success; no event nodes is noDevices; nothing
    // opened along with a permission error is noPermission; anything else is keyNotReported.
    // Returning null destroys the source and its devices.
    if (keyReported) {
        return {std::move(source), Problem::none};
    }
    if (!sawDevice) {
        return {nullptr, Problem::noDevices};
    }
    if (source->devices_.empty() && denied) {
        return {nullptr, Problem::noPermission};
    }
    return {nullptr, Problem::keyNotReported};
}

EvdevKeySource::EvdevKeySource(KeyEventHandler handler) : handler_(std::move(handler)) {}

EvdevKeySource::~EvdevKeySource() {
    *alive_ = false;
}

void EvdevKeySource::drain(Device& device) {
    input_event ev{};
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    // The local copy keeps the flag alive even after this object is destroyed mid-loop.
    const std::shared_ptr<bool> alive = alive_;
    while (*alive) {
        const int rc = libevdev_next_event(device.evdev, flags, &ev);
        // A sync status means the kernel dropped events; sync mode replays the state changes that
        // were lost.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            flags = LIBEVDEV_READ_FLAG_SYNC;  // replay what was dropped, then carry on normally
        } else if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
            flags = LIBEVDEV_READ_FLAG_NORMAL;
            continue;
        } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
            if (rc != -EAGAIN) {
                device.notifier->setEnabled(false);  // unplugged or failing: stop listening to it
            }
            return;
        }
        // Value 2 is auto-repeat; mouse and joystick buttons are no typing.
        if (ev.type != EV_KEY || ev.value == 2 || !handler_ || (ev.code >= BTN_MISC && ev.code < KEY_OK)) {
            continue;
        }
        // Uses the event's own monotonic timestamp, not the time it was read.
        const auto at = HotkeyGestures::TimePoint(std::chrono::seconds(ev.input_event_sec) +
                                                  std::chrono::microseconds(ev.input_event_usec));
        // Calls a copy, so a handler that destroys this source does not destroy the callable it is
        // running; the alive check then ends the loop.
        const KeyEventHandler handler = handler_;
        handler({hotkeyForCode(ev.code), ev.value == 1, at});
    }
}

}  // namespace duzuruz
