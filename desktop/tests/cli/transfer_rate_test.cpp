/*
 * Feeds the samples of each speed case into a fresh TransferRate and compares the text it then
 * gives, and checks size_text and duration_text against the same JSON table.
 */
#include "desktop/cli/transfer_rate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "desktop/tests/cli/rule_cases.hpp"

namespace qelmar::desktop::cli {
namespace {

using namespace std::chrono_literals;

// Speed, rate and clock texts: every case of the table that the page's tests run too.
TEST(TransferRateTest, EveryCaseOfTheTableSharedWithThePageGetsItsText) {
  const nlohmann::json table = testing::rule_cases("transfer-rate");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(table["speed"].empty());
  for (const auto& c : table["speed"]) {
    TransferRate rate;
    // One hour past the clock's zero, so a sample at 0 ms differs from a default time point.
    const auto start = TransferRate::Clock::time_point{} + 1h;
    for (const auto& sample : c["samples"]) {
      rate.add(start + std::chrono::milliseconds(sample[0].get<std::int64_t>()),
               sample[1].get<std::uint64_t>(), c["total"].get<std::uint64_t>());
    }
    EXPECT_EQ(rate.text(), c["text"]) << c["name"];
  }
  for (const auto& c : table["rate"]) EXPECT_EQ(size_text(c[0]) + "/s", c[1]) << c[0];
  for (const auto& c : table["clock"]) EXPECT_EQ(duration_text(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace qelmar::desktop::cli
