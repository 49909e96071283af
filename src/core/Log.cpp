/*
 * Sends each log line to the installed sink or, when none is set, to syslog. One mutex serialises
 * logging and sink changes.
 */
#include "core/Log.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

namespace duzuruz::log {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

}  // namespace

void info(std::string_view line) {
    std::lock_guard lock(sinkMutex());
    if (auto& sink = currentSink()) {
        sink(line);
        return;
    }
    static const bool opened = [] {
        openlog("DuzuruzOzir", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    // Copied so that syslog gets a terminated string, which the view need not be.
    const std::string text(line);
    syslog(LOG_INFO, "%s", text.c_str());
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

}  // namespace duzuruz::log
