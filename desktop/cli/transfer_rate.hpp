#pragma once
// Speed and remaining time of a download, the same rule as the page's: samples of (time,
// downloaded bytes) over a sliding window of the last 5 seconds. The rate is unknown with fewer
// than two samples, a span under half a second, a total of 0 or no progress in the window.
// Shown as "<rate> · 剩余 <time>", e.g. "12.4 MB/s · 剩余 0:42".

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace qelmar::desktop::cli {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds a sample; one whose byte count went backwards (a restarted download) starts afresh.
  void add(Clock::time_point when, std::uint64_t downloaded, std::uint64_t total);

  // Bytes per second over the window, when known.
  std::optional<double> bytes_per_second() const;
  // Seconds until `total` at that rate, when known.
  std::optional<std::uint64_t> seconds_left() const;
  // "<rate> · 剩余 <time>", or empty while the rate is unknown.
  std::string text() const;

 private:
  struct Sample {
    Clock::time_point when;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
  std::uint64_t total_ = 0;
};

// A size as the page writes it: under 1 MiB whole KB (at least 1), then MB and GB with one
// decimal ("12.4 MB").
std::string size_text(double bytes);
// m:ss, or h:mm:ss from one hour on.
std::string duration_text(std::uint64_t seconds);

}  // namespace qelmar::desktop::cli
