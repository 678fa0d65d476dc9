/*
 * Exercises discovery against bundles built on disk, selection against lists made in memory, and
 * the JSON form of an installation. The discovery tests create folders through the shared fixture,
 * run the search and compare years and paths. Between them they cover the choices of plugin
 * folder, the reasons a bundle is skipped and the difference between finding nothing and failing.
 */
#include "core/photoshop/discovery.hpp"

#include <gtest/gtest.h>

#include "tests/support/host_fixture.hpp"

namespace qelmar::photoshop {
namespace {

namespace fs = std::filesystem;

class PhotoshopDiscoveryTest : public qelmar::test::HostFixture {
 protected:
  // Adobe Photoshop <year>/Adobe Photoshop <year>.app with its program file, under apps_.
  fs::path make_versioned(int year) {
    const std::string name = "Adobe Photoshop " + std::to_string(year);
    // The program file gets the same name as the folder, so it contains "photoshop" and passes the
    // program search.
    return make_bundle(apps_ / name / (name + ".app"), name);
  }

  Result<std::vector<PhotoshopInstallation>> discover() { return discover_from_roots({apps_}); }
};

TEST_F(PhotoshopDiscoveryTest, VersionedFolderWithPluginsFolderIsReportedOnce) {
  const fs::path bundle = make_versioned(2025);
  fs::create_directories(apps_ / "Adobe Photoshop 2025" / "Plug-ins");

  auto found = discover();
  ASSERT_TRUE(found) << found.error();
  // The versioned folder and the bundle inside it both carry the name and year, yet they must give
  // one entry, not two.
  ASSERT_EQ(found->size(), 1u);
  const auto& ps = found->front();
  EXPECT_EQ(ps.year, 2025);
  EXPECT_EQ(ps.path, bundle);
  EXPECT_EQ(ps.executable, bundle / "Contents" / "MacOS" / "Adobe Photoshop 2025");
  EXPECT_EQ(ps.plugins_path, apps_ / "Adobe Photoshop 2025" / "Plug-ins");
  EXPECT_EQ(ps.plugin_dir(), ps.plugins_path);
}

TEST_F(PhotoshopDiscoveryTest, VersionedParentNamesPluginsFolderBeforeItExists) {
  make_versioned(2025);
  auto found = discover();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().plugins_path, apps_ / "Adobe Photoshop 2025" / "Plug-ins");
  // Discovery only names the folder. Creating it as a side effect would break this check.
  EXPECT_FALSE(fs::exists(found->front().plugins_path));
}

// The parent here is the search root, which has no "Plug-ins" folder and is not a versioned
// Photoshop folder, so the last choice applies.
TEST_F(PhotoshopDiscoveryTest, BundleDirectlyInRootUsesItsOwnPluginsFolder) {
  const fs::path bundle = make_bundle(apps_ / "Photoshop 2026.app", "Photoshop");
  auto found = discover();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().year, 2026);
  EXPECT_EQ(found->front().plugins_path, bundle / "Contents" / "Plug-ins");
}

// Each bundle misses one requirement and has its own name, so a wrongly accepted one would show up
// as an entry of its own.
TEST_F(PhotoshopDiscoveryTest, SkipsBundlesWithoutYearOrProgramFile) {
  make_bundle(apps_ / "Adobe Photoshop" / "Adobe Photoshop.app", "Adobe Photoshop");  // no year
  make_bundle(apps_ / "Photoshop 2027.app", "");                                      // empty MacOS
  make_bundle(apps_ / "Photoshop 2028.app", "Helper");                // wrong program name
  fs::create_directories(apps_ / "Photoshop 2029.app" / "Contents");  // no MacOS folder
  make_bundle(apps_ / "Photoshop 2030.app", "");
  // The name matches but it is a folder, so this case fails only on the regular-file test.
  fs::create_directories(apps_ / "Photoshop 2030.app" / "Contents" / "MacOS" / "Photoshop");
  auto found = discover();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

TEST_F(PhotoshopDiscoveryTest, NewestFirstAcrossRoots) {
  make_versioned(2025);
  make_bundle(apps_ / "Photoshop 2026.app", "Photoshop");
  const fs::path home_apps = home_ / "Applications";
  // The newest year sits in the second root, so listing results root by root would not give the
  // expected order.
  make_bundle(home_apps / "Adobe Photoshop 2027" / "Adobe Photoshop 2027.app", "Photoshop");

  auto found = discover_from_roots({apps_, home_apps});
  ASSERT_TRUE(found) << found.error();
  std::vector<int> years;
  for (const auto& ps : *found) years.push_back(ps.year);
  EXPECT_EQ(years, (std::vector<int>{2027, 2026, 2025}));

  auto by_default = discover_default();  // also looks at the real /Applications, if any
  ASSERT_TRUE(by_default) << by_default.error();
  // Only the first entry is compared, since the real applications folder may add others and the
  // total is not known.
  ASSERT_FALSE(by_default->empty());
  EXPECT_EQ(by_default->front().year, 2027);
}

// A good 2025 installation is present too, which shows that an error replaces the whole result and
// no partial list is returned.
TEST_F(PhotoshopDiscoveryTest, ListingFailureInsideABundleFailsTheWholeDiscovery) {
  make_versioned(2025);
  // A file where the program folder should be cannot be listed, whoever runs the test.
  fs::create_directories(apps_ / "Photoshop 2026.app" / "Contents");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // search runs.
  std::ofstream(apps_ / "Photoshop 2026.app" / "Contents" / "MacOS") << "x";
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::Io);
  EXPECT_EQ(found.error().code(), std::errc::not_a_directory);
}

TEST_F(PhotoshopDiscoveryTest, InspectsABundlePathWhateverItsName) {
  const fs::path bundle = make_bundle(root_ / "Tools 2025" / "Editor.app", "Photoshop");
  // The trailing slash leaves the path with an empty file name, and the bundle must still be
  // recognised. Its program file is fine; only the year is missing, and the "2025" of the folder
  // above is not used for a bundle given directly.
  auto direct = inspect_installation(bundle.string() + "/");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_FALSE(direct->has_value());  // neither the bundle nor the path carries a year

  auto from_folder = inspect_installation(root_ / "Tools 2025");
  ASSERT_TRUE(from_folder) << from_folder.error();
  EXPECT_FALSE(from_folder->has_value());  // below a folder only "photoshop" bundles count

  // "Editor.app" is still beside it, so this also shows that the search picks by name. The bundle
  // has no year of its own and takes 2025 from the folder.
  const fs::path named = make_bundle(root_ / "Tools 2025" / "Photoshop Beta.app", "Photoshop");
  auto found = inspect_installation(root_ / "Tools 2025");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->path, named);
  EXPECT_EQ((*found)->year, 2025);  // the year of the inspected folder
  EXPECT_EQ((*found)->plugins_path, named / "Contents" / "Plug-ins");
}

// Builds a record without touching the disk; the entries differ only in year and in the bundle
// name made from it.
PhotoshopInstallation installed(std::uint16_t year) {
  const std::string name = "Photoshop " + std::to_string(year);
  return {"/Applications/" + name + ".app", "/x", "/p", year};
}

TEST(PhotoshopSelectTest, ChoosesTheFirstCompatibleInstallation) {
  // Listed newest first, the order in which discovery returns them. The 2024 entry lies below the
  // lowest supported year, 2025.
  const std::vector<PhotoshopInstallation> all = {installed(2026), installed(2025),
                                                  installed(2024)};
  auto newest = select_installation(all, std::nullopt);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->year, 2026);
  auto exact = select_installation(all, 2025);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->year, 2025);

  // Asking for 2024 by name does not get round the floor, even though such an entry is in the
  // list. The message gives the requested year, or "2025+" when none was requested.
  auto old = select_installation(all, 2024);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), CoreError::not_found("no Photoshop installation compatible with 2024"));
  auto none = select_installation({installed(2024)}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "not found: no Photoshop installation compatible with 2025+");
}

TEST(PhotoshopJsonTest, WritesKeysInOrder) {
  const nlohmann::ordered_json json = PhotoshopInstallation{
      "/Applications/A 2025/A 2025.app", "/Applications/A 2025/A 2025.app/Contents/MacOS/A",
      "/Applications/A 2025/Plug-ins", 2025};
  // The text is compared as a whole because key order is part of the format; an ordered_json keeps
  // insertion order, where the plain json type would sort the keys.
  EXPECT_EQ(json.dump(), R"({"year":2025,"path":"/Applications/A 2025/A 2025.app",)"
                         R"("executable":"/Applications/A 2025/A 2025.app/Contents/MacOS/A",)"
                         R"("plugins_path":"/Applications/A 2025/Plug-ins"})");
  // FF can never occur in UTF-8. Building the JSON value still succeeds, and the error appears
  // only when it is dumped. The escape ends at the dot, which is not a hex digit.
  const nlohmann::ordered_json bad = PhotoshopInstallation{"/A\xff.app", "/x", "/p", 2025};
  EXPECT_THROW((void)bad.dump(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace qelmar::photoshop
