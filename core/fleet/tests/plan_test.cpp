/*
 * Runs plan_changes on small made-up catalogs and compares the steps and errors it returns. Each
 * test fills the fixture's installed records, holds and block or cooldown lists, then calls plan
 * with the desired state as JSON text, so parse_desired_state is exercised on the way. Fixture
 * fields keep their values between calls within one test, so a later call sees whatever an earlier
 * part set unless it is cleared.
 */
#include "core/fleet/plan.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

const std::string kWoodDigest(64, 'a');
const std::string kBrickDigest(64, 'b');

// Compares as plain text, which is enough for the single-digit parts used here; it would put
// 1.10.0 before 1.9.0.
int plain_compare(std::string_view a, std::string_view b) { return a < b ? -1 : a > b ? 1 : 0; }

class PlanTest : public ::testing::Test {
 protected:
  Plan plan(const std::string& desired_text, const LockFile* locked = nullptr, bool prune = false) {
    auto desired = parse_desired_state(desired_text);
    EXPECT_TRUE(desired) << desired.error();
    // PlanInputs holds references, so the parsed state is kept in a member beside the other
    // inputs. The returned Plan owns its strings and stays valid when the fixture changes
    // afterwards.
    desired_ = *desired;
    return plan_changes({.desired = desired_,
                         .offered = offered_,
                         .installed = installed_,
                         .holds = holds_,
                         .locked = locked,
                         .prune = prune,
                         .compare_versions = plain_compare,
                         .blocked = blocked_,
                         .cooling = cooling_});
  }

  // Only wood and bricks are offered; stone, clay, nope and ghost in the tests below are therefore
  // unknown to the catalog.
  std::vector<OfferedPackage> offered_{{"wood", "1.1.0", kWoodDigest, 100, "materials", 3},
                                       {"bricks", "2.0.0", kBrickDigest, 200, "materials", 3}};
  std::vector<InstalledState> installed_;
  std::vector<ItemHold> holds_;
  std::vector<std::string> blocked_, cooling_;
  DesiredState desired_;
};

TEST_F(PlanTest, InstallsUpdatesKeepsAndRemoves) {
  // The three records cover an older version, an equal one and an item to remove. Stone is not
  // offered, yet it can be uninstalled because it is installed.
  installed_ = {{"wood", "1.0.0", true}, {"bricks", "2.0.0", true}, {"stone", "1", true}};
  auto result =
      plan(R"({"items":[{"id":"wood"},{"id":"bricks"},{"id":"stone","state":"absent"}]})");
  ASSERT_TRUE(result.errors.empty());
  EXPECT_EQ(result.steps, (std::vector<PlanStep>{
                              {"wood", PlanAction::Update, "1.0.0", "1.1.0", 100, false},
                              {"bricks", PlanAction::Keep, "2.0.0", "2.0.0", 0, false},
                              {"stone", PlanAction::Uninstall, "1", std::nullopt, 0, false},
                          }));
}

// A record whose files are gone is missing: installed again even at the same version.
TEST_F(PlanTest, ARecordWithoutItsFilesIsInstalledAgain) {
  installed_ = {{"bricks", "2.0.0", false}};
  auto result = plan(R"({"items":[{"id":"bricks"}]})");
  ASSERT_EQ(result.steps.size(), 1u);
  // The old version stays in the step although the item is installed afresh, and the full package
  // size of 200 is counted again.
  EXPECT_EQ(result.steps[0],
            (PlanStep{"bricks", PlanAction::Install, "2.0.0", "2.0.0", 200, true}));
}

TEST_F(PlanTest, HeldItemsStayUnlessTheFileNamesAVersionAndPruneRemovesTheRest) {
  // Stone is recorded before clay, so finding clay first among the pruned steps shows the sorting
  // by id.
  installed_ = {{"wood", "1.0.0", true},
                {"bricks", "1.0.0", true},
                {"stone", "1", true},
                {"clay", "1", true}};
  holds_ = {{"wood", std::nullopt, 0}, {"bricks", std::nullopt, 0}, {"clay", std::nullopt, 0}};
  auto result =
      plan(R"({"items":[{"id":"wood"},{"id":"bricks","version":"2.0.0"}]})", nullptr, true);
  ASSERT_TRUE(result.errors.empty()) << result.errors[0];
  ASSERT_EQ(result.steps.size(), 4u);
  EXPECT_EQ(result.steps[0].action, PlanAction::Held);
  // Bricks is held as well, but the file names 2.0.0 and that wins over the hold.
  EXPECT_EQ(result.steps[1].action, PlanAction::Update);
  EXPECT_EQ(result.steps[2], (PlanStep{"clay", PlanAction::Held, "1", "1", 0, false}));
  EXPECT_EQ(result.steps[3],
            (PlanStep{"stone", PlanAction::Uninstall, "1", std::nullopt, 0, false}));
}

// A hold at a version moves the item to it when the catalog offers it and never elsewhere.
TEST_F(PlanTest, AHoldAtAVersionGoesThereOnlyWhenTheCatalogOffersIt) {
  // One row of the table: what is installed, if anything, the version the hold names, and the
  // exact step expected.
  struct Case {
    std::optional<InstalledState> installed;
    std::string held_at;
    PlanStep step;
  };
  const std::vector<Case> cases{
      // offered 1.1.0: missing or elsewhere goes to 1.1.0
      {std::nullopt, "1.1.0", {"wood", PlanAction::Install, std::nullopt, "1.1.0", 100, false}},
      {InstalledState{"wood", "1.2.0", true},
       "1.1.0",
       {"wood", PlanAction::Update, "1.2.0", "1.1.0", 100, false}},
      {InstalledState{"wood", "1.0.0", false},
       "1.1.0",
       {"wood", PlanAction::Install, "1.0.0", "1.1.0", 100, true}},
      {InstalledState{"wood", "1.1.0", true},
       "1.1.0",
       {"wood", PlanAction::Held, "1.1.0", "1.1.0", 0, false}},
      // held at a version the catalog no longer offers: nothing moves
      {InstalledState{"wood", "1.0.0", true},
       "1.0.0",
       {"wood", PlanAction::Held, "1.0.0", "1.0.0", 0, false}},
      {InstalledState{"wood", "0.9.0", true},
       "1.0.0",
       {"wood", PlanAction::Held, "0.9.0", "0.9.0", 0, false}},
      {std::nullopt, "1.0.0", {"wood", PlanAction::Held, std::nullopt, "1.0.0", 0, false}},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty record list, so nothing installed in the row before leaks into
    // the next.
    installed_.clear();
    if (c.installed) installed_.push_back(*c.installed);
    holds_ = {{"wood", c.held_at, 0}};
    auto result = plan(R"({"items":[{"id":"wood"}]})");
    ASSERT_TRUE(result.errors.empty()) << result.errors[0];
    ASSERT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(result.steps[0], c.step)
        << c.held_at << " from " << (c.installed ? c.installed->version : "nothing");
  }
}

// A blocked item that is installed stays as it is (reported, no error); one that would have to
// be installed refuses the run. Too young a release leaves an installed item where it is unless
// a version is named.
TEST_F(PlanTest, BlockedAndCoolingItemsStayWhereTheyAre) {
  installed_ = {{"wood", "1.0.0", true}, {"bricks", "1.0.0", true}};
  blocked_ = {"wood"};
  cooling_ = {"bricks"};
  auto result = plan(R"({"items":[{"id":"wood"},{"id":"bricks"}]})");
  ASSERT_TRUE(result.errors.empty()) << result.errors[0];
  // The targets differ: a blocked step repeats the installed 1.0.0, while a cooling one shows the
  // 2.0.0 it is waiting for. Both have size 0.
  EXPECT_EQ(result.steps, (std::vector<PlanStep>{
                              {"wood", PlanAction::Blocked, "1.0.0", "1.0.0", 0, false},
                              {"bricks", PlanAction::Cooldown, "1.0.0", "2.0.0", 0, false},
                          }));
  EXPECT_FALSE(result.steps[0].changes() || result.steps[1].changes());

  // Bricks is still in the cooling list; naming the version is what lets the update through.
  auto named = plan(R"({"items":[{"id":"bricks","version":"2.0.0"}]})");
  ASSERT_EQ(named.steps.size(), 1u);
  EXPECT_EQ(named.steps[0].action, PlanAction::Update);

  installed_.clear();
  auto missing = plan(R"({"items":[{"id":"wood"},{"id":"bricks"}]})");
  // The refusal of wood does not stop bricks from being planned, so errors and steps can both be
  // filled. A caller has to look at the errors before acting on the steps.
  EXPECT_EQ(missing.errors, std::vector<std::string>{"wood：已被管理员禁止"});
  ASSERT_EQ(missing.steps.size(), 1u);
  EXPECT_EQ(missing.steps[0].action, PlanAction::Install);  // a fresh install is no update
}

TEST_F(PlanTest, ContentErrorsNameEachItem) {
  installed_ = {{"bricks", "1.0.0", true}};
  // Each item fails for its own reason: unknown id, version not offered, wrong digest, and an
  // absent id that is neither installed nor offered. Bricks is given the digest of wood, and the
  // mismatch is found before its versions are compared.
  auto result = plan(R"({"items":[{"id":"nope"},{"id":"wood","version":"9"},)"
                     R"({"id":"bricks","sha256":")" +
                     kWoodDigest + R"("},{"id":"ghost","state":"absent"}]})");
  ASSERT_EQ(result.errors.size(), 4u);
  EXPECT_EQ(result.errors[0], "nope：目录中没有这个条目");
  EXPECT_EQ(result.errors[1], "wood：目录不提供版本 9（目录中为 1.1.0）");
  EXPECT_TRUE(result.errors[2].starts_with("bricks：SHA-256 与目录不一致")) << result.errors[2];
  EXPECT_EQ(result.errors[3], "ghost：目录中没有这个条目");
}

TEST_F(PlanTest, ALockedRunInstallsExactlyTheLockOrRefuses) {
  // Wood in the lock matches the catalog, while bricks is locked at 1.0.0 and the catalog has
  // moved on to 2.0.0.
  LockFile lock{{{"wood", "1.1.0", kWoodDigest, 100, "materials", 3},
                 {"bricks", "1.0.0", kBrickDigest, 200, "materials", 2}}};
  installed_ = {{"bricks", "1.0.0", true}};
  auto kept = plan(R"({"items":[{"id":"wood"},{"id":"bricks"}]})", &lock);
  ASSERT_TRUE(kept.errors.empty()) << kept.errors[0];
  EXPECT_EQ(kept.steps[0].action, PlanAction::Install);
  EXPECT_EQ(kept.steps[1].action, PlanAction::Keep);  // not updated past the lock

  // With no installed copy to keep, the locked 1.0.0 would have to be fetched, and the catalog no
  // longer has it.
  installed_.clear();
  auto gone = plan(R"({"items":[{"id":"bricks"}]})", &lock);
  ASSERT_EQ(gone.errors.size(), 1u);
  EXPECT_TRUE(gone.errors[0].starts_with("bricks：目录已不再提供锁定的版本 1.0.0"))
      << gone.errors[0];

  // The version still agrees and only the digest differs, so this refusal comes from the digest
  // comparison alone.
  lock.items[0].sha256 = kBrickDigest;
  EXPECT_EQ(plan(R"({"items":[{"id":"wood"}]})", &lock).errors.size(), 1u);
  // Stone is in neither the catalog nor the lock; the catalog is asked first, which decides the
  // error text. Wood fails on the version before any digest is compared.
  auto disagrees = plan(R"({"items":[{"id":"wood","version":"1.0.0"},{"id":"stone"}]})", &lock);
  ASSERT_EQ(disagrees.errors.size(), 2u);
  EXPECT_EQ(disagrees.errors[0], "wood：锁定文件为 1.1.0，期望状态为 1.0.0");
  EXPECT_EQ(disagrees.errors[1], "stone：目录中没有这个条目");
}

}  // namespace
}  // namespace qelmar
