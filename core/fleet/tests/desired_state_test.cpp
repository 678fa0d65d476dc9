/*
 * Checks the two text formats a run reads: the desired state and the lock file. Valid text is
 * parsed and compared entry by entry, while bad text must fail with a message that points at the
 * entry by index and id. The lock file is also written and read back, which ties its writer to its
 * parser.
 */
#include "core/fleet/desired_state.hpp"

#include <gtest/gtest.h>

#include "core/fleet/lock_file.hpp"

namespace qelmar {
namespace {

TEST(DesiredStateTest, ReadsItemsWithDefaultsAndLowerCaseDigests) {
  auto state = parse_desired_state(
      R"({"items":[{"id":"wood","version":"1.0.0","sha256":")" + std::string(64, 'A') +
      R"("},{"id":"bricks","state":"absent"},{"id":"tolvik"}],"sources":[]})");
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->items.size(), 3u);
  EXPECT_EQ(state->items[0],
            (DesiredItem{"wood", "1.0.0", std::string(64, 'a'), /*present=*/true}));
  EXPECT_FALSE(state->items[1].present);
  EXPECT_EQ(state->items[2], (DesiredItem{"tolvik", std::nullopt, std::nullopt, true}));
  // Comparing addresses shows that find returns the stored entry itself, and that an absent item
  // is found too, which pruning in plan_changes depends on.
  EXPECT_EQ(state->find("bricks"), &state->items[1]);
}

// Each refusal names the entry it is about.
TEST(DesiredStateTest, RefusesBadInputNamingTheEntry) {
  // The expected text is a fragment looked for anywhere in the message, so wording around it may
  // change.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{items: []}", ""},  // not JSON
      {R"({"items":{}})", "items: expected an array"},
      {R"({"items":[{"version":"1"}]})", "items[0]"},
      {R"({"items":[{"id":"wood"},{"id":"wood"}]})", "items[1] (wood): duplicate id"},
      {R"({"items":[{"id":"wood"},{"id":"wood","state":"absent"}]})",
       "items[1] (wood): named both present and absent"},
      {R"({"items":[{"id":"wood","state":"gone"}]})", "items[0] (wood): state must be"},
      {R"({"items":[{"id":"wood","sha256":"abc"}]})", "items[0] (wood): sha256"},
      {R"({"items":[{"id":"../x"}]})", "items[0] (../x)"},
      {R"({"items":[{"id":"wood","state":"absent","version":"1"}]})", "items[0] (wood)"},
  };
  for (const auto& c : cases) {
    auto state = parse_desired_state(c.text);
    ASSERT_FALSE(state) << c.text;
    EXPECT_NE(state.error().to_string().find(c.expected), std::string::npos)
        << c.text << " -> " << state.error();
  }
  EXPECT_EQ(parse_desired_state("{items: []}").error().kind(), ErrorKind::Json);
}

TEST(LockFileTest, RoundTripsSortedByIdAndRefusesDuplicates) {
  // The items are given out of order so that sorting shows, and bricks has no catalog version so
  // that the optional field makes the round trip as well.
  LockFile lock{{{"wood", "1.0.0", std::string(64, 'a'), 10, "materials", 7},
                 {"bricks", "2.0", std::string(64, 'b'), 20, "plugins", std::nullopt}}};
  const std::string text = lock_file_text(lock);
  EXPECT_LT(text.find("bricks"), text.find("wood"));
  auto read = parse_lock_file(text);
  ASSERT_TRUE(read) << read.error();
  // The indexes cross because bricks now comes first.
  EXPECT_EQ(read->items[0], lock.items[1]);
  EXPECT_EQ(read->items[1], lock.items[0]);
  auto duplicate = parse_lock_file(R"({"items":[{"id":"a","version":"1","sha256":"x","size":1},)"
                                   R"({"id":"a","version":"1","sha256":"x","size":1}]})");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().to_string().find("items[1] (a): duplicate id"), std::string::npos);
}

}  // namespace
}  // namespace qelmar
