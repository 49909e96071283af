#pragma once

#include <functional>
#include <string_view>

namespace duzuruz::log {

// Developer log lines go to the system log (journald picks syslog up).
void info(std::string_view line);

// Tests capture log lines instead of sending them to syslog; an empty sink restores syslog.
using Sink = std::function<void(std::string_view)>;
void setSink(Sink sink);

}  // namespace duzuruz::log
