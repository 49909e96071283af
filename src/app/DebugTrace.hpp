#pragma once

#include <string_view>

namespace duzuruz::debugTrace {

// With KIVO_DEBUG_SESSION=1 the controller writes one "KIVO …" line per event to standard error, so tests
// and benchmarks can follow a dictation instead of sleeping and guessing.
bool enabled();
void line(std::string_view text);

}  // namespace duzuruz::debugTrace
