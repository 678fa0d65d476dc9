/*
 * Tests the bundle search, the walk over roots, the selection by year and the host choice. The
 * first two work on real folders made by the fixture: walk hands the local inspect to
 * discover_in_roots, and inspect turns a path into a Found record. The selection and choice tests
 * use records built in memory, so their paths need not exist on disk.
 */
#include "core/hosts/bundle_search.hpp"

#include <gtest/gtest.h>

#include "core/hosts/host_choice.hpp"
#include "core/hosts/selection.hpp"
#include "tests/support/host_fixture.hpp"

namespace qelmar::hosts {
namespace {

namespace fs = std::filesystem;

// The smallest installation record the walk and the selection work with.
struct Found {
  fs::path path;
  std::uint16_t year = 0;
};

// The bundle's own name is asked for a year first, then the path given: for "Editor
// 2024/Editor.app" the folder supplies 2024. A bundle with no year in either place is left out.
Result<std::optional<Found>> inspect(const fs::path& path) {
  auto bundle = find_app_bundle(path, "editor");
  if (!bundle) return fail(std::move(bundle.error()));
  if (!*bundle) return std::nullopt;
  auto year = extract_year(**bundle);
  if (!year) year = extract_year(path);
  if (!year) return std::nullopt;
  return Found{**bundle, *year};
}

Result<std::vector<Found>> walk(const std::vector<fs::path>& roots) {
  return discover_in_roots<Found>(roots, inspect);
}

class BundleSearchTest : public qelmar::test::HostFixture {};

TEST_F(BundleSearchTest, MissingPlainFileAndEmptyRootsFindNothing) {
  std::ofstream(root_ / "plain") << "x";
  // No roots, a path that does not exist, a regular file and a folder without bundles must each
  // give an empty list, not an error.
  for (const auto& roots :
       std::vector<std::vector<fs::path>>{{}, {root_ / "missing"}, {root_ / "plain"}, {apps_}}) {
    auto found = walk(roots);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
  }
}

TEST_F(BundleSearchTest, SearchesOnlyTwoLevelsBelowThePath) {
  // This bundle lies three levels below apps_, one deeper than find_app_bundle looks.
  make_bundle(apps_ / "Vendor" / "Editor" / "Editor 2025.app", "Editor");
  auto deep = inspect(apps_);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_FALSE(deep->has_value());

  // Two levels down is within reach. The "Editor" folder beside it is no bundle, so the listing
  // order of the two does not matter.
  const fs::path near = make_bundle(apps_ / "Vendor" / "EDITOR 2026.app", "Editor");
  auto found = inspect(apps_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->path, near);  // the needle matches the lower-case name
}

TEST_F(BundleSearchTest, NewestFirstAndARootGivenTwiceCountsOnce) {
  make_bundle(apps_ / "Editor 2022.app", "Editor");
  make_bundle(apps_ / "Editor 2024" / "Editor.app", "Editor");
  // Both spellings of the root report the same bundles. With one bundle per year, sorting puts the
  // copies side by side, where the comparison with the previous one drops them.
  auto found = walk({apps_, apps_.string() + "/"});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].path, apps_ / "Editor 2024" / "Editor.app");
  EXPECT_EQ((*found)[1].year, 2022);
}

TEST(SelectNewestSupportedTest, EachHostUsesItsFloorYearFromTheHostTable) {
  for (const HostFacts& host : kHostTable) {
    const std::uint16_t floor = host.floor_year;
    // Listed newest first, as the selection expects; a floor of 2021 would give 2022, 2021 and
    // 2020.
    const std::vector<Found> all = {{"/a", static_cast<std::uint16_t>(floor + 1)},
                                    {"/b", floor},
                                    {"/c", static_cast<std::uint16_t>(floor - 1)}};
    auto newest = select_newest_supported(all, std::nullopt, host.host);
    ASSERT_TRUE(newest) << host.name;
    EXPECT_EQ(newest->path, "/a");
    // Asking for the floor year shows that the limit is inclusive and that a newer installation is
    // passed over.
    auto exact = select_newest_supported(all, floor, host.host);
    ASSERT_TRUE(exact) << host.name;
    EXPECT_EQ(exact->path, "/b");

    const std::string name = host.name;
    const std::uint16_t old = floor - 1;
    // "/c" has exactly this year, yet the floor still rules it out, and the message names the
    // requested year.
    EXPECT_EQ(select_newest_supported(all, old, host.host).error(),
              CoreError::not_found("no " + name + " installation compatible with " +
                                   std::to_string(old)));
    EXPECT_EQ(select_newest_supported(std::vector<Found>{all[2]}, std::nullopt, host.host).error(),
              CoreError::not_found("no " + name + " installation compatible with " +
                                   std::to_string(floor) + "+"));
  }
}

// The choice an install is given: the selected installation's folders, the name users read and
// its host and year.
TEST(ChooseHostTest, TheChoiceIsTheSelectedInstallationAsTheInstallUsesIt) {
  struct Installation {
    PluginHost host;
    std::uint16_t year;
    std::filesystem::path path;
    std::filesystem::path plugin_dir;
  };
  const HostFacts& facts = host_facts(PluginHost::SketchUp);
  // Years are counted from the floor, so the test holds when the host table changes; the cast is
  // needed because the sum is an int.
  const auto year = [&](int above) { return static_cast<std::uint16_t>(facts.floor_year + above); };
  const std::vector<Installation> found = {
      {PluginHost::SketchUp, year(2), "/Apps/SketchUp new.app", "/Plugins/new"},
      {PluginHost::SketchUp, year(0), "/Apps/SketchUp old.app", "/Plugins/old"}};
  auto chosen = choose_host(found, PluginHost::SketchUp);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->bundle, "/Apps/SketchUp new.app");
  EXPECT_EQ(chosen->plugin_dir, "/Plugins/new");
  EXPECT_EQ(chosen->display_name, std::string(facts.name) + " " + std::to_string(year(2)));
  EXPECT_EQ(chosen->year, (HostYear{PluginHost::SketchUp, year(2)}));
  EXPECT_EQ(choose_host(std::vector<Installation>{}, PluginHost::SketchUp).error(),
            none_compatible(PluginHost::SketchUp, std::nullopt));
}

}  // namespace
}  // namespace qelmar::hosts
