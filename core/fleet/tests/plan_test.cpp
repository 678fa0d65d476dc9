#include "core/fleet/plan.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

const std::string kWoodDigest(64, 'a');
const std::string kBrickDigest(64, 'b');

int plain_compare(std::string_view a, std::string_view b) { return a < b ? -1 : a > b ? 1 : 0; }

class PlanTest : public ::testing::Test {
 protected:
  Plan plan(const std::string& desired_text, const LockFile* locked = nullptr, bool prune = false) {
    auto desired = parse_desired_state(desired_text);
    EXPECT_TRUE(desired) << desired.error();
    desired_ = *desired;
    return plan_changes({.desired = desired_,
                         .offered = offered_,
                         .installed = installed_,
                         .holds = holds_,
                         .locked = locked,
                         .prune = prune,
                         .compare_versions = plain_compare});
  }

  std::vector<OfferedPackage> offered_{{"wood", "1.1.0", kWoodDigest, 100, "materials", 3},
                                       {"bricks", "2.0.0", kBrickDigest, 200, "materials", 3}};
  std::vector<InstalledState> installed_;
  std::vector<ItemHold> holds_;
  DesiredState desired_;
};

TEST_F(PlanTest, InstallsUpdatesKeepsAndRemoves) {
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
  EXPECT_EQ(result.steps[0],
            (PlanStep{"bricks", PlanAction::Install, "2.0.0", "2.0.0", 200, true}));
}

TEST_F(PlanTest, HeldItemsStayUnlessTheFileNamesAVersionAndPruneRemovesTheRest) {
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
  EXPECT_EQ(result.steps[1].action, PlanAction::Update);
  EXPECT_EQ(result.steps[2], (PlanStep{"clay", PlanAction::Held, "1", "1", 0, false}));
  EXPECT_EQ(result.steps[3],
            (PlanStep{"stone", PlanAction::Uninstall, "1", std::nullopt, 0, false}));
}

TEST_F(PlanTest, ContentErrorsNameEachItem) {
  installed_ = {{"bricks", "1.0.0", true}};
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
  LockFile lock{{{"wood", "1.1.0", kWoodDigest, 100, "materials", 3},
                 {"bricks", "1.0.0", kBrickDigest, 200, "materials", 2}}};
  installed_ = {{"bricks", "1.0.0", true}};
  auto kept = plan(R"({"items":[{"id":"wood"},{"id":"bricks"}]})", &lock);
  ASSERT_TRUE(kept.errors.empty()) << kept.errors[0];
  EXPECT_EQ(kept.steps[0].action, PlanAction::Install);
  EXPECT_EQ(kept.steps[1].action, PlanAction::Keep);  // not updated past the lock

  installed_.clear();
  auto gone = plan(R"({"items":[{"id":"bricks"}]})", &lock);
  ASSERT_EQ(gone.errors.size(), 1u);
  EXPECT_TRUE(gone.errors[0].starts_with("bricks：目录已不再提供锁定的版本 1.0.0"))
      << gone.errors[0];

  lock.items[0].sha256 = kBrickDigest;
  EXPECT_EQ(plan(R"({"items":[{"id":"wood"}]})", &lock).errors.size(), 1u);
  auto disagrees = plan(R"({"items":[{"id":"wood","version":"1.0.0"},{"id":"stone"}]})", &lock);
  ASSERT_EQ(disagrees.errors.size(), 2u);
  EXPECT_EQ(disagrees.errors[0], "wood：锁定文件为 1.1.0，期望状态为 1.0.0");
  EXPECT_EQ(disagrees.errors[1], "stone：目录中没有这个条目");
}

}  // namespace
}  // namespace qelmar
