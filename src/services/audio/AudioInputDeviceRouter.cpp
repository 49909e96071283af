/*
 * Lists the sound server's capture sources, classifies each by bus or API, and picks the
 * microphone to record from. preferredInputDevice() gathers the non-monitor sources and finds the
 * server's default source among them. It then routes away from a Bluetooth default toward a
 * built-in device, else a USB one, and logs when it does. The variants without a connection open
 * their own and turn a connection Error into an empty result. runSelfTest() checks the routing
 * rule on fixed devices and prints the live choice.
 */
#include "services/audio/AudioInputDeviceRouter.hpp"

#include "core/Log.hpp"
#include "services/audio/PulseConnection.hpp"

#include <algorithm>
#include <ostream>

namespace duzuruz::AudioInputDeviceRouter {

namespace {

std::string property(const pa_proplist* properties, const char* key) {
    // A missing property list and a missing key both give an empty string, which transportOf()
    // classes as other.
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// The default source's name, or empty.
std::string defaultSourceName(PulseConnection& connection) {
    std::string name;
    pa_operation* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            if (info && info->default_source_name) {
                *static_cast<std::string*>(userdata) = info->default_source_name;
            }
        },
        &name);
    // Called with the connection's lock held. A failed query returns empty, as does a server that
    // names no default.
    return connection.complete(operation) ? name : "";
}

// The default input among `devices`, or none when the server names none or it is not an input.
std::optional<Device> systemDefaultInput(PulseConnection& connection, const std::vector<Device>& devices) {
    std::string name;
    {
        PulseConnection::Lock lock(connection);
        name = defaultSourceName(connection);
    }
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& d) { return !name.empty() && d.source == name; });
    return found != devices.end() ? std::optional(*found) : std::nullopt;
}

Device route(const Device& systemDefault, const std::vector<Device>& devices) {
    const Device chosen = preferredDevice(systemDefault, devices);
    // Compared by id, so a log line appears only when a Bluetooth default was swapped for another
    // device.
    if (chosen.id != systemDefault.id) {
        log::info("Vadavuv Kivo is using " + chosen.name + " instead of Bluetooth input " +
                  systemDefault.name + " to preserve full-quality headphone playback.");
    }
    return chosen;
}

std::string describe(const Device& device) {
    return device.name + " [" + std::to_string(device.id) + "]";
}

}  // namespace

Transport transportOf(const std::string& bus, const std::string& api) {
    // Bluetooth is tested first, so bus "usb" with api "bluez" counts as Bluetooth, not USB.
    if (bus == "bluetooth" || api == "bluez" || api == "bluez5") {
        return Transport::bluetooth;
    }
    if (bus == "pci" || bus == "isa" || bus == "internal") {
        return Transport::builtIn;
    }
    return bus == "usb" ? Transport::usb : Transport::other;
}

std::vector<Device> inputDevices(PulseConnection& connection) {
    std::vector<Device> devices;
    PulseConnection::Lock lock(connection);
    pa_operation* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            // Skips the end-of-list call and monitor sources, which only capture what an output
            // plays.
            if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX) {
                return;
            }
            Device device;
            device.id = info->index;
            device.transport = transportOf(property(info->proplist, PA_PROP_DEVICE_BUS),
                                           property(info->proplist, PA_PROP_DEVICE_API));
            // An empty or absent description falls back to the index: index 7 gives "audio device
            // 7".
            device.name = info->description && *info->description
                              ? info->description
                              : "audio device " + std::to_string(info->index);
            device.source = info->name ? info->name : "";
            static_cast<std::vector<Device>*>(userdata)->push_back(std::move(device));
        },
        &devices);
    // A failed listing returns nothing rather than whatever the callback had gathered so far.
    if (!connection.complete(operation)) {
        return {};
    }
    return devices;
}

std::vector<Device> inputDevices() {
    try {
        // The connection lives only for this call; connect() throwing gives an empty list.
        return inputDevices(*PulseConnection::connect());
    } catch (const Error&) {
        return {};
    }
}

Device preferredDevice(const Device& systemDefault, const std::vector<Device>& devices) {
    // A non-Bluetooth default wins outright; the list is searched only when the default is
    // Bluetooth.
    if (systemDefault.transport != Transport::bluetooth) {
        return systemDefault;
    }
    // The whole list is searched for built-in before USB, so a built-in device later in the list
    // beats an earlier USB one. Within each kind, the first match wins.
    for (const Transport wanted : {Transport::builtIn, Transport::usb}) {
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [wanted](const Device& d) { return d.transport == wanted; });
        if (found != devices.end()) {
            return *found;
        }
    }
    // With no built-in or USB alternative, the Bluetooth default is kept.
    return systemDefault;
}

std::optional<Device> preferredInputDevice(PulseConnection& connection) {
    const auto devices = inputDevices(connection);
    const auto systemDefault = systemDefaultInput(connection, devices);
    // The default must be among the listed inputs, so a default that is a monitor or not listed
    // yields none.
    return systemDefault ? std::optional(route(*systemDefault, devices)) : std::nullopt;
}

std::optional<Device> preferredInputDevice() {
    try {
        return preferredInputDevice(*PulseConnection::connect());
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool runSelfTest(std::ostream& out) {
    const Device headphones{1, Transport::bluetooth, "Headphones", "bluez_source.headphones"};
    const Device usbMicrophone{3, Transport::usb, "USB microphone", "usb_source"};
    const Device builtInMicrophone{2, Transport::builtIn, "Built-in microphone", "pci_source"};
    // Two fixed cases: with both a built-in and a USB device, built-in wins; with only USB, USB
    // wins.
    const bool builtInWins =
        preferredDevice(headphones, {headphones, usbMicrophone, builtInMicrophone}) == builtInMicrophone;
    const bool usbNext = preferredDevice(headphones, {headphones, usbMicrophone}) == usbMicrophone;

    out << "INFO: current input ";
    // The live part only prints; its outcome, even a missing server, does not change the result.
    try {
        auto connection = PulseConnection::connect();
        const auto devices = inputDevices(*connection);
        if (const auto systemDefault = systemDefaultInput(*connection, devices)) {
            out << describe(*systemDefault) << ", using " << describe(route(*systemDefault, devices));
        } else {
            out << "none (the sound server reports no usable default input)";
        }
    } catch (const Error& error) {
        out << "unknown (no sound server answered: " << error.what() << ")";
    }
    out << '\n';

    const bool passed = builtInWins && usbNext;
    out << (passed ? "PASS" : "FAIL") << ": Bluetooth-safe input routing\n";
    return passed;
}

}  // namespace duzuruz::AudioInputDeviceRouter
