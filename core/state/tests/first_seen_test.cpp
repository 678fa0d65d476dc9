#include "core/state/first_seen.hpp"

#include <gtest/gtest.h>

#include "core/state/tests/state_file_test.hpp"

namespace qelmar {
namespace {

// The first sighting of a version stays, across connections (a restart), whatever later runs
// pass as `now`; each version of an item has its own.
using FirstSeenTest = testing::StateFileTest;

TEST_F(FirstSeenTest, TheFirstSightingOfEachVersionStays) {
  {
    auto store = open_store();
    EXPECT_EQ(note_first_seen(store, {{"wood", "1.1.0"}}, 1000).value(),
              std::vector<std::uint64_t>{1000});
    EXPECT_EQ(note_first_seen(store, {{"wood", "1.1.0"}, {"oak", "1.1.0"}}, 5000).value(),
              (std::vector<std::uint64_t>{1000, 5000}));
  }
  auto reopened = open_store();
  EXPECT_EQ(
      note_first_seen(reopened, {{"oak", "1.1.0"}, {"wood", "1.2.0"}, {"wood", "1.1.0"}}, 9000)
          .value(),
      (std::vector<std::uint64_t>{5000, 9000, 1000}));
}

TEST(FirstSeenCooldownTest, CooldownCountsWholeHoursFromTheFirstSighting) {
  EXPECT_FALSE(in_cooldown(1000, 1000, 0));  // no cooldown
  EXPECT_TRUE(in_cooldown(1000, 1000, 1));
  EXPECT_TRUE(in_cooldown(1000, 1000 + 3599, 1));
  EXPECT_FALSE(in_cooldown(1000, 1000 + 3600, 1));
  EXPECT_TRUE(in_cooldown(1000, 1000 + 47 * 3600, 48));
}

}  // namespace
}  // namespace qelmar
