/*
 * Starts the test-desktop script and reads its output line by line. Each NAME=VALUE line becomes a
 * ScopedEnv override held until destruction, and DISPLAY is also kept for display(). READY ends
 * setup, and the destructor closes the script's input and waits up to ten seconds.
 */
#include "TestDesktop.hpp"

#include <stdexcept>

namespace duzuruz::test {

TestDesktop::TestDesktop()
    : script_(std::make_unique<ChildProcess>(std::string(DUZURUZ_SCRIPTS_DIR) + "/test-desktop",
                                             std::vector<std::string>{})) {
    // Nothing of the caller's own session may leak in.
    for (const char* name : {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "QT_QPA_PLATFORM"}) {
        // Unset in this process, so variables the script does not print cannot point back at the
        // caller's own session.
        environment_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    for (;;) {
        // Each line gets up to 30 s; a timeout or the end of output throws, and lines without '='
        // are skipped.
        const auto line = script_->readLine(std::chrono::seconds(30));
        if (!line) {
            throw std::runtime_error("scripts/test-desktop did not start");
        }
        if (*line == "READY") {
            break;
        }
        const auto eq = line->find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line->substr(0, eq);
        const std::string value = line->substr(eq + 1);
        environment_.push_back(std::make_unique<ScopedEnv>(name, value));
        if (name == "DISPLAY") {
            display_ = value;
        }
    }
}

TestDesktop::~TestDesktop() {
    script_->closeInput();
    script_->wait(std::chrono::seconds(10));
}

}  // namespace duzuruz::test
