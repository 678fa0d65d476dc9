// The checks Installer::install makes before it touches the target, and the probe and removal
// helpers.

#include "core/install/installer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/install/tests/install_fixture.hpp"
#include "tests/support/read_only_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Every test starts from a request that would install and changes one thing in a copy of it, so a
// refusal can be put down to that change. The archive holds a single file, main.txt with the
// content "new", and the target folder does not exist until an install creates it.
class InstallerChecks : public ::testing::Test {
 protected:
  // attach_package sets the size and digest from the archive it has just written, so the request
  // passes the package checks until a test alters it. host_year stays unset, which a plugin test
  // has to make up for. Every call writes the same package.zip, so requests made within one test
  // share that path.
  InstallRequest folder_request(PackageKind kind, PackageFormat format, PluginHost host) {
    InstallRequest r;
    r.item = test::make_item("checked-item", kind, format, host, "Checked");
    r.package_path = dir_ / "package.zip";
    test::attach_package(r.item, r.package_path, {{"main.txt", "new"}});
    r.target_dir = dir_ / "target";
    return r;
  }

  test::TempDir dir_;
};

TEST_F(InstallerChecks, PackageChecksComeInOrderAndLeaveTheTargetAlone) {
  auto base = folder_request(PackageKind::Asset, PackageFormat::ZipAsset, PluginHost::Photoshop);

  auto invalid = base;
  // A name of one blank has to count as empty, so a plain test for zero length would not be enough
  // here.
  invalid.item.name = " ";
  EXPECT_EQ(Installer::install(invalid).error().to_string(),
            "invalid catalog: item 'checked-item' has an empty name");

  auto missing = base;
  missing.package_path = dir_ / "absent.zip";
  EXPECT_EQ(Installer::install(missing).error().to_string(),
            "not found: package archive does not exist: " + missing.package_path.string());

  auto folder = base;
  // The path exists but is a folder: it is reported as not found, the same kind as a missing
  // archive.
  folder.package_path = dir_.path();
  EXPECT_EQ(Installer::install(folder).error().kind(), ErrorKind::NotFound);

  // One byte longer than the catalog says: the size check fails before any digest.
  auto longer = base;
  longer.package_path = dir_ / "longer.zip";
  fs::copy_file(base.package_path, longer.package_path);
  // Append mode keeps the copied bytes and adds one after them. The unnamed stream closes at the
  // end of this statement, so the extra byte is in the file before install reads it.
  std::ofstream(longer.package_path, std::ios::app) << 'x';
  EXPECT_EQ(Installer::install(longer).error().to_string(),
            "verification failed: package size mismatch: expected " +
                std::to_string(base.item.size_bytes) + ", got " +
                std::to_string(base.item.size_bytes + 1));

  auto wrong_digest = base;
  // The size still matches, so the request gets as far as the digest. The message must quote the
  // catalog digest as it was given, in upper case, next to the computed lower-case one.
  wrong_digest.item.sha256 = std::string(64, 'A');
  EXPECT_EQ(Installer::install(wrong_digest).error().to_string(),
            "verification failed: package SHA-256 mismatch: expected " + std::string(64, 'A') +
                ", got " + base.item.sha256);

  // This covers all the refusals above and must stay ahead of the successful install below, which
  // creates the target.
  EXPECT_FALSE(fs::exists(base.target_dir));

  // An upper-case catalog digest matches the computed lower-case one.
  auto upper = base;
  for (char& c : upper.item.sha256) c = static_cast<char>(std::toupper(c));
  auto receipt = Installer::install(upper);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  EXPECT_EQ(test::tree(base.target_dir / "Checked"), std::vector<std::string>{"main.txt=new"});
}

// A plugin's year must pass two limits, the host's own floor and the item's bounds, and the
// stricter one decides. SketchUp 2020 satisfies an item minimum of 2019 but is under the floor,
// while 2021 installs. SketchUp 2022 is over the floor but fails an item minimum of 2023. The
// upper bound is inclusive: with a maximum of 2025, 3ds Max 2025 installs and 2026 is refused.
TEST_F(InstallerChecks, HostYearMustFitTheFloorAndTheItemBounds) {
  // An empty min or max leaves that side of the item's range open; an empty year means the request
  // names no host year.
  struct Case {
    const char* label;
    PluginHost host;
    std::optional<std::uint16_t> min, max, year;
    std::string error;  // empty: installs
  };
  const Case cases[] = {
      {"sketchup min below floor",
       PluginHost::SketchUp,
       2019,
       {},
       2020,
       "incompatible SketchUp: item 'checked-item' is not compatible with SketchUp 2020"},
      {"sketchup at floor", PluginHost::SketchUp, 2019, {}, 2021, ""},
      {"sketchup without year",
       PluginHost::SketchUp,
       {},
       {},
       {},
       "incompatible SketchUp: a SketchUp year is required for plugin installation"},
      {"sketchup min above floor",
       PluginHost::SketchUp,
       2023,
       {},
       2022,
       "incompatible SketchUp: item 'checked-item' is not compatible with SketchUp 2022"},
      {"3ds max at max", PluginHost::ThreeDsMax, {}, 2025, 2025, ""},
      {"3ds max above max",
       PluginHost::ThreeDsMax,
       {},
       2025,
       2026,
       "incompatible 3ds Max: item 'checked-item' is not compatible with 3ds Max 2026"},
      {"3ds max below floor",
       PluginHost::ThreeDsMax,
       {},
       {},
       2023,
       "incompatible 3ds Max: item 'checked-item' is not compatible with 3ds Max 2023"},
      {"3ds max without year",
       PluginHost::ThreeDsMax,
       {},
       {},
       {},
       "incompatible 3ds Max: a 3ds Max year is required for plugin installation"},
      {"photoshop min below floor",
       PluginHost::Photoshop,
       2023,
       {},
       2024,
       "incompatible Photoshop: item 'checked-item' is not compatible with Photoshop 2024"},
      {"photoshop without year",
       PluginHost::Photoshop,
       {},
       {},
       {},
       "incompatible Photoshop: a Photoshop year is required for plugin installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The package format follows the host, so that the year is the only thing in question in each
    // case.
    const auto format =
        c.host == PluginHost::SketchUp ? PackageFormat::RbzPlugin : PackageFormat::ZipDirectory;
    auto r = folder_request(PackageKind::Plugin, format, c.host);
    // Each case gets its own target, because a case that installs leaves a folder behind and the
    // next refused case would then fail its check that the target does not exist.
    r.target_dir = dir_ / c.label;
    r.item.years.set(c.host, {c.min, c.max});
    if (c.year) r.host_year = HostYear{c.host, *c.year};
    auto result = Installer::install(r);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // Fatal on purpose: error() may be read only when there is no value, so the test stops here
      // if an install unexpectedly succeeded.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), c.error);
      EXPECT_FALSE(fs::exists(r.target_dir));
    }
  }

  // An asset needs no host year at all.
  auto asset = folder_request(PackageKind::Asset, PackageFormat::ZipAsset, PluginHost::SketchUp);
  EXPECT_TRUE(Installer::install(asset).has_value());
}

// One call has to create all three missing levels, and whatever it writes to try the folder must
// be gone when it returns.
TEST(EnsureTargetWritable, CreatesMissingFoldersAndLeavesNoProbe) {
  test::TempDir dir;
  const fs::path folder = dir / "a" / "b" / "c";
  ASSERT_TRUE(Installer::ensure_target_writable(folder).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  // list_names also returns an empty list for a folder it cannot read, so this result means
  // something only together with the is_directory check before it.
  EXPECT_TRUE(test::list_names(folder).empty());

  // A file where a folder is expected is an I/O failure, not a permission problem.
  test::write_file(dir / "file", "x");
  auto blocked = Installer::ensure_target_writable(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

// The probe is called directly first and then through install, and both must report the same
// permission error for the target folder.
TEST(EnsureTargetWritable, ReadOnlyTargetIsPermissionDeniedAndInstallLeavesNothing) {
  test::TempDir dir;
  const fs::path target = dir / "Plugins";
  fs::create_directory(target);
  test::write_file(target / "keep.txt", "kept");
  // keep.txt has to be written before this guard takes away write access to the folder.
  test::ReadOnlyDir read_only(target);
  // Where the folder cannot be made read-only, a successful write would prove nothing, so the test
  // is skipped with the reason.
  if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();

  auto probe = Installer::ensure_target_writable(target);
  ASSERT_FALSE(probe.has_value());
  EXPECT_EQ(probe.error().to_string(),
            "permission denied writing install target: " + target.string());

  InstallRequest r;
  r.item = test::make_item("ro-item", PackageKind::Asset, PackageFormat::ZipAsset,
                           PluginHost::Photoshop, "Pack");
  r.package_path = dir / "pack.zip";
  test::attach_package(r.item, r.package_path, {{"a.txt", "a"}});
  r.target_dir = target;
  auto result = Installer::install(r);
  ASSERT_FALSE(result.has_value());
  // The whole error is compared, not just its kind, so install must name the target folder itself
  // and not a file it tried to create inside it.
  EXPECT_EQ(result.error(), CoreError::permission_denied(target.string()));
  read_only.release();
  // Only the file from before may remain: no probe, no staging name and no part of the package.
  EXPECT_EQ(test::list_names(target), std::vector<std::string>{"keep.txt"});
}

// The rules are tried in order: a folder named payload, then a folder that is the only entry, then
// the extraction folder itself.
TEST(ResolvePayloadDir, PicksPayloadThenSingleFolderThenTheExtractionFolder) {
  test::TempDir dir;
  const auto with_payload = dir / "one";
  test::write_file(with_payload / "payload" / "a.txt", "a");
  // The sibling file shows that payload wins even when it is not the only entry.
  test::write_file(with_payload / "other.txt", "o");
  EXPECT_EQ(*Installer::resolve_payload_dir(with_payload), with_payload / "payload");

  const auto single = dir / "two";
  test::write_file(single / "Only" / "a.txt", "a");
  EXPECT_EQ(*Installer::resolve_payload_dir(single), single / "Only");

  const auto single_file = dir / "three";
  test::write_file(single_file / "a.txt", "a");
  // A single entry is unwrapped only when it is a folder; a lone file leaves the extraction folder
  // as the payload.
  EXPECT_EQ(*Installer::resolve_payload_dir(single_file), single_file);

  const auto empty = dir / "four";
  fs::create_directory(empty);
  EXPECT_EQ(Installer::resolve_payload_dir(empty).error().to_string(),
            "install failed: package payload is empty");
  // A folder that cannot be read is an I/O failure and must not be mistaken for an empty package.
  EXPECT_EQ(Installer::resolve_payload_dir(dir / "absent").error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace qelmar
