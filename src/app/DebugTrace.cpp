/*
 * Writes trace lines to standard error only when KIVO_DEBUG_SESSION is exactly "1", read once on
 * first use.
 */
#include "app/DebugTrace.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace duzuruz::debugTrace {

bool enabled() {
    static const bool on = [] {
        const char* value = std::getenv("KIVO_DEBUG_SESSION");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void line(std::string_view text) {
    if (!enabled()) {
        return;
    }
    // The mutex keeps lines from different threads whole, and endl flushes each one.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << "KIVO " << text << std::endl;
}

}  // namespace duzuruz::debugTrace
