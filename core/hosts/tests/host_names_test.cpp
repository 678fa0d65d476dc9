#include "core/hosts/host_names.hpp"

#include <gtest/gtest.h>

#include "tests/support/host_fixture.hpp"

namespace qelmar::hosts {
namespace {

namespace fs = std::filesystem;

struct YearCase {
  const char* path;
  std::optional<std::uint16_t> year;
};

TEST(ExtractYearTest, ReadsGroupsOfFourFromEachRunOfDigits) {
  const YearCase cases[] = {
      {"Photoshop 2025", 2025},
      {"Build 12025", std::nullopt},  // 1202 is out of range, the 5 left over is too short
      {"Adobe Photoshop 20252026", 2025},
      {"Photoshop CC 2019", 2019},
      {"/Applications/Adobe Photoshop 2026/Adobe Photoshop 2026.app", 2026},
      {"/Applications/Adobe Photoshop 2026/", 2026},       // a trailing separator is no component
      {"/Applications/2025/Photoshop.app", std::nullopt},  // only the last component counts
      {"SketchUp 1999", std::nullopt},
      {"SketchUp 2100", 2100},
      {"SketchUp 2101", std::nullopt},
      {"SketchUp 2000", 2000},
      {"19992024", 2024},  // 1999 is skipped, the next group of four is read
      {"v202x2024", 2024},
      {"x2024y", 2024},
      {"20 24", std::nullopt},
      {"Photoshop\xff"
       "2025",
       2025},  // invalid UTF-8 before the digits only ends a run
      {"Photoshop 二〇二五 2025", 2025},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_year(c.path), c.year) << c.path;
  }
}

TEST(PushUniqueTest, IgnoresTrailingAndDoubledSeparators) {
  std::vector<fs::path> paths;
  push_unique(paths, "/Applications");
  push_unique(paths, "/Applications/");
  push_unique(paths, "//Applications");
  push_unique(paths, "/Applications//");
  push_unique(paths, "/Users/a/Applications");
  push_unique(paths, "/Users/a//Applications/");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/Applications");
  EXPECT_EQ(paths[1], "/Users/a/Applications");
}

class SearchRootsTest : public qelmar::test::HostFixture {};

TEST_F(SearchRootsTest, ApplicationsThenHomeApplications) {
  EXPECT_EQ(default_search_roots(),
            (std::vector<fs::path>{"/Applications", home_ / "Applications"}));
}

TEST_F(SearchRootsTest, WithoutHomeOnlyApplications) {
  qelmar::test::unset_env("HOME");
  EXPECT_EQ(default_search_roots(), std::vector<fs::path>{"/Applications"});
  // An empty or relative HOME counts as unset.
  for (const char* home : {"", "relative/home", "./home", "~"}) {
    qelmar::test::set_env("HOME", home);
    EXPECT_EQ(default_search_roots(), std::vector<fs::path>{"/Applications"}) << home;
    EXPECT_EQ(home_dir(), std::nullopt) << home;
  }
}

TEST_F(SearchRootsTest, HomeAtRootGivesNoDuplicate) {
  qelmar::test::set_env("HOME", "/");
  EXPECT_EQ(default_search_roots(), std::vector<fs::path>{"/Applications"});
}

}  // namespace
}  // namespace qelmar::hosts
