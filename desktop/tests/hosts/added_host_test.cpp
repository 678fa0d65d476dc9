// A host added the way CONTRIBUTING.md says: one row in the host table, one search row with its
// discovery function. Catalog reading and validation, discovery and choice, the install and the
// page's host list take it with no other change.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/hosts/bundle_search.hpp"
#include "core/hosts/host_names.hpp"
#include "core/install/installer.hpp"
#include "core/install/tests/zip_builder.hpp"
#include "core/model/catalog_json.hpp"
#include "core/model/host_table.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/install/host_choice.hpp"
#include "tests/support/host_fixture.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The first number after the built-in rows: with N rows in kHostTable they would take 0 to N-1 and
// this host N. A fixed number could collide once another host is built in.
constexpr auto kRhino = static_cast<PluginHost>(kHostTable.size());

// The host row points to this function, so the installer can report a year mismatch in the host's
// own words. install_failed adds its prefix outside this one: "install failed: incompatible Rhino:
// ...".
CoreError incompatible_rhino(std::string detail) {
  detail.insert(0, "incompatible Rhino: ");
  return CoreError::install_failed(std::move(detail));
}

// Rhino keeps its plugins in the bundle's Contents/PlugIns.
Result<std::optional<HostInstallation>> inspect_rhino(const fs::path& path) {
  // Two layers of result: an error from the lookup is passed on, while an empty optional only
  // means that this path is no Rhino bundle. A bundle whose year cannot be read is skipped in the
  // same way, not reported.
  auto bundle = hosts::find_app_bundle(path, "rhino");
  if (!bundle) return fail(std::move(bundle.error()));
  if (!*bundle) return std::nullopt;
  auto year = hosts::extract_year(**bundle);
  if (!year) return std::nullopt;
  // The path is only composed; nothing here checks that the folder exists.
  const fs::path plugins = **bundle / "Contents" / "PlugIns";
  return HostInstallation{
      .host = kRhino,
      .year = *year,
      .path = **bundle,
      .plugin_dir = plugins,
      .json = {{"year", *year}, {"path", (**bundle).string()}, {"plugins_path", plugins.string()}}};
}

// Has the signature the search row's .discover expects; inspect_rhino judges the single paths.
Result<std::vector<HostInstallation>> discover_rhino(const std::vector<fs::path>& roots) {
  return hosts::discover_in_roots<HostInstallation>(roots, inspect_rhino);
}

// The two rows, added once for this test program before anything reads the tables.
const bool kRegistered =
    add_host({kRhino, "rhino", "Rhino", 2023, PackageFormat::ZipDirectory, InstallRoute::Folder,
              "min_rhino_year", "max_rhino_year", &incompatible_rhino}) &&
    add_host_search({.host = kRhino,
                     .discover = &discover_rhino,
                     .default_roots = &hosts::default_search_roots,
                     .refusal = {},
                     .refusal_label = {}});

// Tests run only if both rows were accepted. The rows are joined by &&, so a refused host row also
// leaves the search row out, and SetUp stops each test there instead of letting it fail later for
// an unclear reason.
class AddedHost : public qelmar::test::HostFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(kRegistered); }

  static ordered_json item_json(const ordered_json& fields) {
    ordered_json item = {{"id", "grid-tools"},
                         {"name", "Grid tools"},
                         {"kind", "plugin"},
                         {"format", "zip_directory"},
                         {"host", "rhino"},
                         {"version", "1.0.0"},
                         {"download_url", "https://download.qelmar.example/grid-tools.zip"},
                         {"sha256", std::string(64, 'a')},
                         {"size_bytes", 1},
                         {"install_name", "GridTools"}};
    // update adds new keys and replaces existing ones: min_rhino_year is added to the base item,
    // while host "blender" takes the place of "rhino".
    item.update(fields);
    return item;
  }
};

TEST_F(AddedHost, CatalogReadsWritesAndValidatesItsYears) {
  auto item = catalog_item_from_json_text(item_json({{"min_rhino_year", 2024}}).dump());
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->host, kRhino);
  EXPECT_EQ(item->years.of(kRhino).min, 2024);
  EXPECT_TRUE(item->validate());
  // The year keys come from the host row, and a limit that is not set is written as null, not left
  // out.
  const ordered_json written = to_json(*item);
  EXPECT_EQ(written["host"], "rhino");
  EXPECT_EQ(written["min_rhino_year"], 2024);
  EXPECT_TRUE(written["max_rhino_year"].is_null());

  // Reading and validating are separate steps: 2022 parses without complaint, and validate refuses
  // it because it lies below the row's floor of 2023.
  auto too_old = catalog_item_from_json_text(item_json({{"max_rhino_year", 2022}}).dump());
  ASSERT_TRUE(too_old);
  EXPECT_EQ(too_old->validate().error().to_string(),
            "invalid catalog: item 'grid-tools' is only compatible with Rhino before 2023");
  // An unknown host already fails while reading. The error lists the known names, with the added
  // one after the built-in `3dsmax`.
  auto unknown = catalog_item_from_json_text(item_json({{"host", "blender"}}).dump());
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().to_string().find("`3dsmax`, `rhino`"), std::string::npos)
      << unknown.error();
}

TEST_F(AddedHost, DiscoveryChoiceInstallAndThePageList) {
  // Two releases under $HOME/Applications: 2022 lies below the floor, 2024 is chosen.
  for (const char* release : {"Rhino 2022.app", "Rhino 2024.app"}) {
    // Only folders are created, so the release year can come from nothing but the bundle's name.
    fs::create_directories(home_ / "Applications" / release / "Contents" / "PlugIns");
  }
  auto found = detect_host(kRhino);
  ASSERT_TRUE(found) << found.error();
  // Detection reports both releases, newest first; the floor is not applied until a host is
  // chosen.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].year, 2024);

  CatalogItem item;
  item.id = "grid-tools";
  item.host = kRhino;
  item.kind = PackageKind::Plugin;
  // The item sets no year limits, so the host's floor alone rules out 2022.
  auto choice = choose_host(item);
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->display_name, "Rhino 2024");
  EXPECT_EQ(choice->year, (HostYear{kRhino, 2024}));

  const ordered_json hosts = hosts_json(*found);
  // The page gets one entry per host, the added one last, hence back(). Its installations still
  // include the 2022 release, and the empty refusal in the search row becomes null.
  ASSERT_EQ(hosts.size(), kHostTable.size() + 1);
  const ordered_json& rhino = hosts.back();
  EXPECT_EQ(rhino["id"], "rhino");
  EXPECT_EQ(rhino["floorYear"], 2023);
  EXPECT_EQ(rhino["minYearKey"], "min_rhino_year");
  EXPECT_EQ(rhino["installations"].size(), 2u);
  EXPECT_TRUE(rhino["refusal"].is_null());

  // The install goes by the host's route into the chosen plugin folder; a release below the
  // item's lowest year gets the host's own error.
  auto parsed = catalog_item_from_json_text(item_json({{"min_rhino_year", 2024}}).dump());
  ASSERT_TRUE(parsed);
  InstallRequest request;
  request.item = *parsed;
  request.package_path = root_ / "grid-tools.zip";
  qelmar::test::write_zip(request.package_path, {{"grid.rhp", "plugin"}});
  // The size 1 and the repeated 'a' from item_json do not describe this archive, so both are
  // replaced by the values of the file just written.
  request.item.size_bytes = fs::file_size(request.package_path);
  request.item.sha256 = qelmar::test::sha256_hex_of_file(request.package_path);
  request.target_dir = choice->plugin_dir;
  request.host_year = choice->year;
  auto receipt = Installer::install(request);
  ASSERT_TRUE(receipt) << receipt.error();
  // The target is the plugin folder plus the item's install_name, and grid.rhp from the top of the
  // archive lands directly inside it.
  EXPECT_EQ(receipt->target_path, choice->plugin_dir / "GridTools");
  EXPECT_TRUE(fs::is_regular_file(choice->plugin_dir / "GridTools" / "grid.rhp"));

  // 2023 meets the host's floor but not the item's minimum of 2024, so this refusal comes from the
  // item's own range.
  request.host_year = HostYear{kRhino, 2023};
  EXPECT_EQ(Installer::install(request).error().to_string(),
            "install failed: incompatible Rhino: item 'grid-tools' is not compatible with Rhino "
            "2023");
}

}  // namespace
}  // namespace qelmar::desktop::test
