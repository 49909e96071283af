/*
 * Reads the system clock and shifts Unix seconds onto the data files' 2001-based scale.
 */
#include "core/storage/ReferenceDate.hpp"

#include <chrono>

namespace duzuruz::ReferenceDate {

double now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return fromUnix(std::chrono::duration<double>(sinceEpoch).count());
}

}  // namespace duzuruz::ReferenceDate
