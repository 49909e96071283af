#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace duzuruz::test {

// Turns this thread's event loop until `done` holds; false when it still does not after `timeout`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Turns the event loop for `period`, so timers and animations run as they would on screen.
inline void settle(std::chrono::milliseconds period) {
    pumpUntil([] { return false; }, period);
}

}  // namespace duzuruz::test
