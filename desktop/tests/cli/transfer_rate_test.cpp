#include "desktop/cli/transfer_rate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qelmar::desktop::cli {
namespace {

using namespace std::chrono_literals;

TEST(TransferRateTest, RateAndRemainingTimeFollowTheSlidingWindow) {
  struct Sample {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Sample> samples;
    std::string text;
  };
  constexpr std::uint64_t mib = 1024 * 1024;
  const Case cases[] = {
      {"no samples", 100 * mib, {}, ""},
      {"one sample", 100 * mib, {{0ms, 0}}, ""},
      {"span under half a second", 100 * mib, {{0ms, 0}, {400ms, 5 * mib}}, ""},
      {"total unknown", 0, {{0ms, 0}, {1000ms, 5 * mib}}, ""},
      {"no progress", 100 * mib, {{0ms, 5 * mib}, {2000ms, 5 * mib}}, ""},
      {"steady",
       100 * mib,
       {{0ms, 0}, {1000ms, 10 * mib}, {2000ms, 20 * mib}},
       "10.0 MB/s · 剩余 0:08"},
      // The first sample falls out of the 5 s window: only the last 5 s count.
      {"window slides", 1000 * mib, {{0ms, 0}, {1000ms, 100 * mib}, {7000ms, 130 * mib}}, ""},
      {"window slides, two left",
       1000 * mib,
       {{0ms, 0}, {3000ms, 10 * mib}, {7000ms, 50 * mib}},
       "10.0 MB/s · 剩余 1:35"},
      {"slow, hours", 10000 * mib, {{0ms, 0}, {1000ms, 512 * 1024}}, "512 KB/s · 剩余 5:33:19"},
      {"finished", 10 * mib, {{0ms, 0}, {1000ms, 10 * mib}}, "10.0 MB/s · 剩余 0:00"},
      {"restarted download starts afresh", 100 * mib, {{0ms, 50 * mib}, {1000ms, 0}}, ""},
      {"fast", 100000 * mib, {{0ms, 0}, {1000ms, 2048 * mib}}, "2.0 GB/s · 剩余 0:48"},
  };
  for (const auto& c : cases) {
    TransferRate rate;
    const auto start = TransferRate::Clock::time_point{} + 1h;
    for (const auto& sample : c.samples) rate.add(start + sample.at, sample.bytes, c.total);
    EXPECT_EQ(rate.text(), c.text) << c.name;
  }
}

TEST(TransferRateTest, SizesAndDurationsAreWrittenAsThePageWritesThem) {
  EXPECT_EQ(size_text(0), "1 KB");
  EXPECT_EQ(size_text(1536), "2 KB");
  EXPECT_EQ(size_text(1024.0 * 1024 * 12.4), "12.4 MB");
  EXPECT_EQ(size_text(1024.0 * 1024 * 1024 * 3), "3.0 GB");
  EXPECT_EQ(duration_text(0), "0:00");
  EXPECT_EQ(duration_text(42), "0:42");
  EXPECT_EQ(duration_text(3599), "59:59");
  EXPECT_EQ(duration_text(3600), "1:00:00");
  EXPECT_EQ(duration_text(36061), "10:01:01");
}

}  // namespace
}  // namespace qelmar::desktop::cli
