#include "desktop/updater/bundle_install.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "desktop/updater/tests/updater_fixtures.hpp"
#include "desktop/updater/update_archive.hpp"
#include "tests/support/read_only_dir.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using test::make_tar_gz;
using test::TarEntry;
using Type = TarEntry::Type;

// Everything in `folder` as "relative-path" or "relative-path -> target" / "=content" lines.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string line = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      line += " =" + qelmar::test::read_file(it->path());
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class BundleInstallTest : public ::testing::Test {
 protected:
  BundleInstallTest() {
    folder.write("Applications/Qelmar.app/Contents/MacOS/qelmar", "old program");
    folder.write("Applications/Qelmar.app/Contents/Info.plist", "old plist");
    folder.write("Applications/neighbour.txt", "stays");
  }
  fs::path bundle() const { return folder / "Applications/Qelmar.app"; }

  qelmar::test::TempDir folder;
  const std::string new_app = make_tar_gz({
      {"./", Type::Folder, "", 0755},
      {"./Qelmar.app/", Type::Folder, "", 0755},
      {"./Qelmar.app/Contents/MacOS/qelmar", Type::File, "new program", 0755},
      {"./Qelmar.app/Contents/Info.plist", Type::File, "new plist"},
      {"./Qelmar.app/Contents/Frameworks/F.framework/Versions/A/F", Type::File, "lib"},
      {"./Qelmar.app/Contents/Frameworks/F.framework/Versions/Current", Type::Symlink, "A"},
      {"./Qelmar.app/Contents/Resources/copy", Type::Hardlink, "Qelmar.app/Contents/Info.plist"},
  });
};

TEST_F(BundleInstallTest, ReplacesTheBundleAndLeavesNoTemporaryFolders) {
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  std::vector<std::string> steps;
  auto installed =
      install_bundle(new_app, bundle(),
                     {[&](std::string_view step, const fs::path&) { steps.emplace_back(step); }});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"unpacked", "moved-aside"}));
  EXPECT_EQ(listing(folder / "Applications"),
            (std::vector<std::string>{
                "Qelmar.app",
                "Qelmar.app/Contents",
                "Qelmar.app/Contents/Frameworks",
                "Qelmar.app/Contents/Frameworks/F.framework",
                "Qelmar.app/Contents/Frameworks/F.framework/Versions",
                "Qelmar.app/Contents/Frameworks/F.framework/Versions/A",
                "Qelmar.app/Contents/Frameworks/F.framework/Versions/A/F =lib",
                "Qelmar.app/Contents/Frameworks/F.framework/Versions/Current -> A",
                "Qelmar.app/Contents/Info.plist =new plist",
                "Qelmar.app/Contents/MacOS",
                "Qelmar.app/Contents/MacOS/qelmar =new program",
                "Qelmar.app/Contents/Resources",
                "Qelmar.app/Contents/Resources/copy =new plist",
                "neighbour.txt =stays",
            }));
  EXPECT_EQ(fs::status(bundle() / "Contents/MacOS/qelmar").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // The archive's time (2023) is replaced by the install time.
  EXPECT_GT(fs::last_write_time(bundle()), before);
}

TEST_F(BundleInstallTest, ReplacesASingleExecutable) {
  const auto program = folder.write("bin/qelmar", "old executable");
  auto installed =
      install_bundle(make_tar_gz({{"qelmar-0.1.6", Type::File, "new executable", 0755}}), program);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(listing(folder / "bin"), std::vector<std::string>{"qelmar =new executable"});
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
}

TEST_F(BundleInstallTest, PutsTheOldBundleBackWhenTheMoveFails) {
  const auto original = listing(folder / "Applications");
  // The new bundle vanishes between moving the old one aside and moving the new one in.
  auto installed =
      install_bundle(new_app, bundle(), {[](std::string_view step, const fs::path& new_bundle) {
                       if (step == "moved-aside") fs::remove_all(new_bundle);
                     }});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Failed to move the new app into place: "))
      << installed.error();
  EXPECT_EQ(listing(folder / "Applications"), original);
}

TEST_F(BundleInstallTest, RefusesUnsafeArchivesWithoutTouchingAnything) {
  const auto original = listing(folder.path());
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {{{"Qelmar.app/", Type::Folder, ""}, {"Qelmar.app/../../escaped", Type::File, "x"}},
       "the update archive holds a path that leaves its folder: Qelmar.app/../../escaped"},
      {{{"/tmp/absolute-qelmar-update", Type::File, "x"}},
       "the update archive holds an absolute path: /tmp/absolute-qelmar-update"},
      {{{"Qelmar.app/", Type::Folder, ""}, {"Qelmar.app/up", Type::Symlink, "../../.."}},
       "the update archive holds a link that leaves its folder: Qelmar.app/up"},
      {{{"Qelmar.app/", Type::Folder, ""}, {"Qelmar.app/abs", Type::Symlink, "/etc"}},
       "the update archive holds a link that leaves its folder: Qelmar.app/abs"},
      {{{"Qelmar.app/", Type::Folder, ""}, {"Qelmar.app/hard", Type::Hardlink, "../outside"}},
       "the update archive holds a path that leaves its folder: ../outside"},
      {{{"A.app/x", Type::File, "a"}, {"B.app/x", Type::File, "b"}},
       "the update archive must hold exactly one top-level entry, found 2"},
      {{}, "the update archive must hold exactly one top-level entry, found 0"},
  };
  for (const auto& c : cases) {
    auto installed = install_bundle(make_tar_gz(c.entries), bundle());
    ASSERT_FALSE(installed) << c.error;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(listing(folder.path()), original) << c.error;
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute-qelmar-update"));

  // Through a link placed by an earlier entry.
  auto through = install_bundle(make_tar_gz({{"Qelmar.app/", Type::Folder, ""},
                                             {"Qelmar.app/in", Type::Symlink, "."},
                                             {"Qelmar.app/in/file", Type::File, "x"}}),
                                bundle());
  ASSERT_FALSE(through);
  EXPECT_EQ(listing(folder.path()), original);

  auto garbage = install_bundle("not an archive at all", bundle());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("cannot read the update archive: ")) << garbage.error();
  EXPECT_EQ(listing(folder.path()), original);
}

TEST_F(BundleInstallTest, UnwritableFolderNeedsAnAdministrator) {
  qelmar::test::ReadOnlyDir read_only(folder / "Applications");
  if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();
  auto installed = install_bundle(new_app, bundle());
  read_only.release();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), move_into_place_error);
  EXPECT_EQ(qelmar::test::read_file(bundle() / "Contents/MacOS/qelmar"), "old program");
}

TEST(CurrentBundle, IsTheRunningExecutable) {
  auto bundle = current_bundle_path();
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->filename(), "updater_tests");
}

}  // namespace
}  // namespace qelmar::desktop::updater
