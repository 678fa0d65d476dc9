/*
 * Reads the system clock as nanoseconds or whole seconds, and converts stamps to decimal text and
 * back. Threads calling unique_stamp share one atomic word holding the last value handed out. The
 * text functions are pure.
 */
#include "core/system/clock.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qelmar {

namespace {

Stamp now_nanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns > 0 ? static_cast<Stamp>(ns) : 0;
}

}  // namespace

Stamp unique_stamp() {
  // 64 bits of nanoseconds last until 2554, so the last value handed out fits an atomic word.
  static std::atomic<std::uint64_t> last{0};
  const Stamp now = now_nanoseconds();
  if (now == 0) return 0;
  std::uint64_t candidate = static_cast<std::uint64_t>(now);
  std::uint64_t previous = last.load();
  do {
    // With `last` at 1000 and a clock reading 990 or 1000, the candidate is 1001. A failed
    // exchange reloads `previous`, so the next round starts from the other thread's value.
    candidate = std::max(static_cast<std::uint64_t>(now), previous + 1);
  } while (!last.compare_exchange_weak(previous, candidate));
  return candidate;
}

std::uint64_t epoch_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string stamp_text(Stamp stamp) {
  // The loop below would give an empty string for zero.
  if (stamp == 0) return "0";
  std::string digits;
  while (stamp > 0) {
    digits += static_cast<char>('0' + static_cast<int>(stamp % 10));
    stamp /= 10;
  }
  // Digits were collected lowest first: 120 gives "021", reversed here.
  return {digits.rbegin(), digits.rend()};
}

std::optional<Stamp> parse_stamp(std::string_view digits) {
  if (digits.empty() || digits.size() > 39) return std::nullopt;
  Stamp value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const Stamp next = value * 10 + static_cast<unsigned>(c - '0');
    // A product past 128 bits wraps to something smaller, so dividing by 10 no longer gives
    // `value` back.
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

}  // namespace qelmar
