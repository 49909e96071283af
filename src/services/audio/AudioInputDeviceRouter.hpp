#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

class PulseConnection;

// Chooses the microphone: the system's default input, unless it is a Bluetooth headset, whose microphone
// would drop the user's playback to call quality; then a built-in microphone, else a USB one.
namespace AudioInputDeviceRouter {

enum class Transport {
    bluetooth,  // avoided as input
    builtIn,    // first choice instead
    usb,        // second choice instead
    other,
};

struct Device {
    uint32_t id = 0;  // the sound server's source index
    Transport transport = Transport::other;
    std::string name;    // what the user sees
    std::string source;  // the sound server's source name, which opens it

    bool operator==(const Device&) const = default;
};

// The transport a source's properties describe: device.bus ("bluetooth"; "pci", "isa", "internal";
// "usb"), or a Bluetooth device.api.
Transport transportOf(const std::string& bus, const std::string& api);

// Sources that are not monitors of an output, in the server's order. Empty when the server cannot be
// asked. The name is the description, or "audio device <id>" without one.
std::vector<Device> inputDevices(PulseConnection& connection);
std::vector<Device> inputDevices();

// The default itself unless it is Bluetooth; then the first built-in device, else the first USB device,
// else the default after all.
Device preferredDevice(const Device& systemDefault, const std::vector<Device>& devices);

// The input to use, or none when the server reports no default input or it is not among the inputs.
// Logs when it steers away from a Bluetooth default.
std::optional<Device> preferredInputDevice(PulseConnection& connection);
std::optional<Device> preferredInputDevice();

// Prints an information line about the live default input, then one check line; true when both routing
// cases choose as expected.
bool runSelfTest(std::ostream& out);

}  // namespace AudioInputDeviceRouter
}  // namespace duzuruz
