#include "core/state/holds.hpp"

#include <gtest/gtest.h>

#include "core/state/tests/state_file_test.hpp"

namespace qelmar {
namespace {

// Holds live in the database file: a second store opened later (a restart) sees them, a hold
// set again replaces the first, and removing reports whether there was one.
using HoldsTest = testing::StateFileTest;

TEST_F(HoldsTest, HoldsLastAcrossConnectionsAndReplaceEachOther) {
  {
    auto store = open_store();
    ASSERT_TRUE(set_hold(store, {.item_id = "wood", .version = "1.0.0", .held_at_epoch = 5}));
    ASSERT_TRUE(set_hold(store, {.item_id = "bricks", .version = std::nullopt}));
    ASSERT_TRUE(set_hold(store, {.item_id = "wood", .version = "1.2.0", .held_at_epoch = 7}));
  }
  auto reopened = open_store();
  auto holds = list_holds(reopened);
  ASSERT_TRUE(holds) << holds.error();
  EXPECT_EQ(*holds, (std::vector<ItemHold>{{"bricks", std::nullopt, 0}, {"wood", "1.2.0", 7}}));
  EXPECT_EQ(find_hold(reopened, "wood").value(), (ItemHold{"wood", "1.2.0", 7}));
  EXPECT_EQ(find_hold(reopened, "stone").value(), std::nullopt);

  EXPECT_EQ(remove_hold(reopened, "wood").value(), true);
  EXPECT_EQ(remove_hold(reopened, "wood").value(), false);
  EXPECT_EQ(list_holds(reopened).value().size(), 1u);
}

}  // namespace
}  // namespace qelmar
