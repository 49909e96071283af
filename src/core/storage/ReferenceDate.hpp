#pragma once

// Dates in data files are seconds since 2001-01-01 00:00:00 UTC.
namespace duzuruz::ReferenceDate {

// Seconds from 1970-01-01 to 2001-01-01.
inline constexpr double kUnixOffset = 978307200.0;

inline constexpr double fromUnix(double unixSeconds) {
    return unixSeconds - kUnixOffset;
}

// The current time on that scale.
double now();

}  // namespace duzuruz::ReferenceDate
