/*
 * Drives the test-sound-server script. start prints the daemon's address on its first output line,
 * and that address goes into PULSE_SERVER for the object's life and into every pactl and paplay
 * call. stop runs in the destructor, and kill sends SIGKILL to the pid the script left in the
 * directory.
 */
#include "SoundServer.hpp"

#include <signal.h>

#include <stdexcept>

namespace duzuruz::test {

namespace {

const std::string script = DUZURUZ_SCRIPTS "/test-sound-server";

}  // namespace

SoundServer::SoundServer(int rate, int channels) {
    // Off the session bus, where only one daemon can hold its name: a test may run two at once.
    const auto started =
        runProcess(script, {"start", dir_.path().string(), std::to_string(rate), std::to_string(channels)},
                   {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-session-bus").string()}});
    if (started.exitStatus != 0) {
        throw std::runtime_error("the test sound server did not start: " + started.err);
    }
    // Only the first line counts; anything after the first newline is ignored.
    address_ = started.out.substr(0, started.out.find('\n'));
    environment_.emplace("PULSE_SERVER", address_);
}

SoundServer::~SoundServer() {
    runProcess(script, {"stop", dir_.path().string()});
}

std::string SoundServer::pactl(const std::vector<std::string>& arguments) const {
    const auto result = runProcess("/usr/bin/pactl", arguments, {{"PULSE_SERVER", address_}});
    if (result.exitStatus != 0) {
        throw std::runtime_error("pactl failed: " + result.err);
    }
    return result.out;
}

int SoundServer::play(const std::string& file) const {
    return runProcess("/usr/bin/paplay", {"-d", "vmic_sink", file}, {{"PULSE_SERVER", address_}}).exitStatus;
}

void SoundServer::kill() {
    const std::string pid = readFile(dir_ / "pid");
    // Nothing is signalled when the pid file is empty or cannot be read.
    if (!pid.empty()) {
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
}

}  // namespace duzuruz::test
