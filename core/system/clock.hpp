#pragma once
// The clock: unique nanosecond stamps for temporary and backup names, and the whole seconds
// of records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The stamp that stamp_text wrote: a non-empty run of decimal digits; nothing for anything else
// or for a number too large for a stamp.
std::optional<Stamp> parse_stamp(std::string_view digits);

}  // namespace qelmar
