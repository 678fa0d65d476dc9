/*
 * Turns byte counts reported over time into a speed and a remaining time. The rate is the progress
 * between the oldest and the newest sample in the window, the remaining time is derived from that
 * rate, and the text joins the two. An unknown rate passes through as nullopt and ends as an empty
 * text.
 */
#include "desktop/cli/transfer_rate.hpp"

#include <cmath>
#include <cstdio>

namespace qelmar::desktop::cli {
namespace {

constexpr auto kWindow = std::chrono::seconds(5);
constexpr double kMinSpanSeconds = 0.5;

}  // namespace

void TransferRate::add(Clock::time_point when, std::uint64_t downloaded, std::uint64_t total) {
  // Keeps the byte counts in the deque from ever falling, so the unsigned subtraction in
  // bytes_per_second cannot wrap.
  if (!samples_.empty() && downloaded < samples_.back().bytes) samples_.clear();
  total_ = total;
  // Added before the trimming: its own age is zero, so the loop stops there at the latest and the
  // deque is not emptied.
  samples_.push_back({when, downloaded});
  while (when - samples_.front().when > kWindow) samples_.pop_front();
}

std::optional<double> TransferRate::bytes_per_second() const {
  if (total_ == 0 || samples_.size() < 2) return std::nullopt;
  const auto& first = samples_.front();
  const auto& last = samples_.back();
  const double span = std::chrono::duration<double>(last.when - first.when).count();
  if (span < kMinSpanSeconds) return std::nullopt;
  const double rate = static_cast<double>(last.bytes - first.bytes) / span;
  if (rate <= 0) return std::nullopt;
  return rate;
}

std::optional<std::uint64_t> TransferRate::seconds_left() const {
  auto rate = bytes_per_second();
  if (!rate) return std::nullopt;
  // A known rate implies at least two samples, so back() is valid.
  const std::uint64_t done = samples_.back().bytes;
  const std::uint64_t left = done >= total_ ? 0 : total_ - done;
  // Rounds up: 30 MB left at 12 MB/s is 2.5, shown as 3 seconds.
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / *rate));
}

std::string TransferRate::text() const {
  auto rate = bytes_per_second();
  auto left = seconds_left();
  if (!rate || !left) return {};
  return size_text(*rate) + "/s · 剩余 " + duration_text(*left);
}

std::string size_text(double bytes) {
  constexpr double kib = 1024.0, mib = kib * 1024.0, gib = mib * 1024.0;
  char buffer[32];
  if (bytes < mib) {
    // 200 bytes round to 0 and are raised to 1 KB.
    const double whole = std::max(1.0, std::round(bytes / kib));
    std::snprintf(buffer, sizeof buffer, "%.0f KB", whole);
  } else if (bytes < gib) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / mib);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f GB", bytes / gib);
  }
  return buffer;
}

std::string duration_text(std::uint64_t seconds) {
  char buffer[48];
  // 3725 seconds give h 1, m 62 % 60 = 2 and s 5: "1:02:05".
  const auto h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  return buffer;
}

}  // namespace qelmar::desktop::cli
