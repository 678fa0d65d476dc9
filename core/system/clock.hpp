#pragma once
// The clock: unique nanosecond stamps for temporary and backup names, and the whole seconds
// of records.

#include <cstdint>
#include <string>

namespace qelmar {

// Nanoseconds since 1970-01-01 UTC.
using Stamp = unsigned __int128;

// Nanoseconds since the epoch, 0 when the clock is before 1970. Successive calls in one process
// never return the same value (a repeat is moved one nanosecond on), so two installs started at
// once still get distinct temporary names.
Stamp unique_stamp();

// Whole seconds since the epoch, 0 when the clock is before 1970.
std::uint64_t epoch_seconds();

// The stamp as a decimal number.
std::string stamp_text(Stamp stamp);

}  // namespace qelmar
