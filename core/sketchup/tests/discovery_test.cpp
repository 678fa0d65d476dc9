/*
 * Builds application bundles with the host fixture and checks what discovery makes of them: year,
 * paths, order, and the failure without a home folder. The selection and JSON tests use hand-made
 * installations and need no bundles on disk.
 */
#include "core/sketchup/discovery.hpp"

#include <gtest/gtest.h>

#include "tests/support/host_fixture.hpp"

namespace qelmar::sketchup {
namespace {

namespace fs = std::filesystem;

class SketchUpDiscoveryTest : public qelmar::test::HostFixture {
 protected:
  // Spelled out independently of user_plugins_dir, so that a changed path there makes these tests
  // fail.
  fs::path plugins_of(int year) const {
    return home_ / "Library" / "Application Support" / ("SketchUp " + std::to_string(year)) /
           "SketchUp" / "Plugins";
  }
};

// The bundle's file name carries no year here, so 2024 can only come from the folder around it.
TEST_F(SketchUpDiscoveryTest, YearFromTheFolderAndPluginsInTheHomeLibrary) {
  const fs::path bundle = make_bundle(apps_ / "SketchUp 2024" / "SketchUp.app", "SketchUp");
  auto found = discover_from_roots({apps_});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  const auto& su = found->front();
  EXPECT_EQ(su.year, 2024);
  EXPECT_EQ(su.path, bundle);
  EXPECT_EQ(su.executable, bundle / "Contents" / "MacOS" / "SketchUp");
  EXPECT_EQ(su.plugins_path, plugins_of(2024));
  EXPECT_EQ(su.plugin_dir(), plugins_of(2024));
  EXPECT_FALSE(fs::exists(su.plugins_path));  // nothing is created
}

TEST_F(SketchUpDiscoveryTest, SkipsBundlesWithoutYearOrExactProgramFile) {
  make_bundle(apps_ / "SketchUp 2023" / "SketchUp.app", "SketchUp Helper");
  // On a volume that ignores case, a path ending in SketchUp would open this file too, yet the
  // bundle must still be skipped.
  make_bundle(apps_ / "SketchUp 2022" / "SketchUp.app", "sketchup");  // the name is exact
  make_bundle(apps_ / "SketchUp" / "SketchUp.app", "SketchUp");       // no year anywhere
  make_bundle(apps_ / "SketchUp 2021" / "SketchUp.app", "");
  fs::create_directories(apps_ / "SketchUp 2021" / "SketchUp.app" / "Contents" / "MacOS" /
                         "SketchUp");  // a folder is no program file
  auto found = discover_from_roots({apps_});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

// 2025 lies in the second root but comes first; the two 2022 installations tie and keep the order
// of the roots.
TEST_F(SketchUpDiscoveryTest, NewestFirstWithinAYearInDiscoveryOrder) {
  make_bundle(apps_ / "SketchUp 2022" / "SketchUp.app", "SketchUp");
  const fs::path home_apps = home_ / "Applications";
  // Here the year is in the bundle's own name and the bundle lies directly in the root.
  make_bundle(home_apps / "SketchUp 2025.app", "SketchUp");
  make_bundle(home_apps / "SketchUp 2022" / "SketchUp.app", "SketchUp");
  auto found = discover_from_roots({apps_, home_apps});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].year, 2025);
  EXPECT_EQ((*found)[1].path, apps_ / "SketchUp 2022" / "SketchUp.app");
  EXPECT_EQ((*found)[2].path, home_apps / "SketchUp 2022" / "SketchUp.app");
}

TEST_F(SketchUpDiscoveryTest, WithoutHomeAFoundBundleFailsTheDiscovery) {
  make_bundle(apps_ / "SketchUp 2024" / "SketchUp.app", "SketchUp");
  // The bundle is complete, so the home folder is the only thing that discovery lacks.
  qelmar::test::unset_env("HOME");
  auto found = discover_from_roots({apps_});
  // The whole discovery fails; the bundle is not silently left out of the list.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "not found: 无法确定当前用户的 HOME 目录");

  auto nothing = discover_from_roots({root_ / "missing"});  // no bundle, no need for a home
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->empty());
}

// The home folder is just a prefix to the result, so /Users/a need not exist.
TEST_F(SketchUpDiscoveryTest, UserPluginsDirIsNamedWithoutTouchingTheDisk) {
  qelmar::test::set_env("HOME", "/Users/a");
  auto dir = user_plugins_dir(2021);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, "/Users/a/Library/Application Support/SketchUp 2021/SketchUp/Plugins");
  qelmar::test::unset_env("HOME");
  EXPECT_EQ(user_plugins_dir(2021).error(), CoreError::not_found("无法确定当前用户的 HOME 目录"));
}

// Only the year matters to the selection tests; the paths are fillers that are not expected to
// exist.
SketchUpInstallation installed(std::uint16_t year) {
  return {"/Applications/SketchUp " + std::to_string(year), "/x", "/p", year};
}

TEST(SketchUpSelectTest, ChoosesTheFirstCompatibleInstallation) {
  const std::vector<SketchUpInstallation> all = {installed(2024), installed(2020)};
  auto newest = select_installation(all, std::nullopt);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->year, 2024);
  // 2020 is in the list but below the floor year, so asking for it by number does not help.
  EXPECT_EQ(select_installation(all, 2020).error().to_string(),
            "not found: no SketchUp installation compatible with 2020");
  // Without a requested year the message names the floor, 2021+, instead.
  EXPECT_EQ(select_installation({installed(2020)}, std::nullopt).error().to_string(),
            "not found: no SketchUp installation compatible with 2021+");
}

// Comparing the dumped text, not parsed objects, is what makes a change in key order fail the
// test. The initialisation from an installation goes through to_json.
TEST(SketchUpJsonTest, WritesKeysInOrder) {
  const nlohmann::ordered_json json = SketchUpInstallation{
      "/A/SketchUp.app", "/A/SketchUp.app/Contents/MacOS/SketchUp",
      "/Users/a/Library/Application Support/SketchUp 2024/SketchUp/Plugins", 2024};
  EXPECT_EQ(
      json.dump(),
      R"({"year":2024,"path":"/A/SketchUp.app",)"
      R"("executable":"/A/SketchUp.app/Contents/MacOS/SketchUp",)"
      R"("plugins_path":"/Users/a/Library/Application Support/SketchUp 2024/SketchUp/Plugins"})");
}

}  // namespace
}  // namespace qelmar::sketchup
