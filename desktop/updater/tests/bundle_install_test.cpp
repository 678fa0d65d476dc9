#include "desktop/updater/bundle_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "core/update/tests/update_fixtures.hpp"
#include "core/update/update_archive.hpp"
#include "desktop/updater/bundle_location.hpp"
#include "tests/support/read_only_dir.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using test::app_entries;
using test::listing;
using test::make_tar_gz;
using test::TarEntry;
using Type = TarEntry::Type;

std::vector<TarEntry> with(std::vector<TarEntry> entries, const std::vector<TarEntry>& more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

SemVer version(const char* text) { return *SemVer::parse(text); }

const BundleExpectations expect_016{version("0.1.6"), version("0.1.5")};

class BundleInstallTest : public ::testing::Test {
 protected:
  BundleInstallTest() { make_installed(); }
  void make_installed() const {
    // Only the content: the folder may be a mount point.
    fs::create_directories(folder / "Applications");
    for (const auto& entry : fs::directory_iterator(folder / "Applications")) {
      fs::remove_all(entry.path());
    }
    folder.write("Applications/Qelmar.app/Contents/MacOS/qelmar", "old program");
    folder.write("Applications/Qelmar.app/Contents/Info.plist",
                 test::info_plist("com.varnel", "0.1.5", "qelmar"));
    folder.write("Applications/neighbour.txt", "stays");
  }
  fs::path bundle() const { return folder / "Applications/Qelmar.app"; }

  qelmar::test::TempDir folder;
  const std::string new_app = make_tar_gz(with(
      app_entries("Qelmar.app", "0.1.6", "new program"),
      {
          {"Qelmar.app/Contents/Frameworks/F.framework/Versions/A/F", Type::File, "lib"},
          {"Qelmar.app/Contents/Frameworks/F.framework/Versions/Current", Type::Symlink, "A"},
          {"Qelmar.app/Contents/Frameworks/F.framework/F", Type::Symlink, "Versions/Current/F"},
          {"Qelmar.app/Contents/Resources/copy", Type::Hardlink,
           "Qelmar.app/Contents/MacOS/qelmar"},
      }));
};

TEST_F(BundleInstallTest, ExchangesTheBundleAndLeavesNoTemporaryFolders) {
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  std::vector<std::string> steps;
  auto installed =
      install_bundle(new_app, bundle(), expect_016,
                     {[&](std::string_view step, const fs::path&) { steps.emplace_back(step); }});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"space-checked", "unpacked", "flushed", "parked",
                                             "swapped"}));
  EXPECT_EQ(
      listing(folder / "Applications"),
      (std::vector<std::string>{
          "Qelmar.app",
          "Qelmar.app/Contents",
          "Qelmar.app/Contents/Frameworks",
          "Qelmar.app/Contents/Frameworks/F.framework",
          "Qelmar.app/Contents/Frameworks/F.framework/F -> Versions/Current/F",
          "Qelmar.app/Contents/Frameworks/F.framework/Versions",
          "Qelmar.app/Contents/Frameworks/F.framework/Versions/A",
          "Qelmar.app/Contents/Frameworks/F.framework/Versions/A/F =lib",
          "Qelmar.app/Contents/Frameworks/F.framework/Versions/Current -> A",
          "Qelmar.app/Contents/Info.plist =" + test::info_plist("com.varnel", "0.1.6", "qelmar"),
          "Qelmar.app/Contents/MacOS",
          "Qelmar.app/Contents/MacOS/qelmar =new program",
          "Qelmar.app/Contents/Resources",
          "Qelmar.app/Contents/Resources/copy =new program",
          "neighbour.txt =stays",
      }));
  EXPECT_EQ(::access((bundle() / "Contents/MacOS/qelmar").c_str(), X_OK), 0);
  // The archive's time (2023) is replaced by the install time.
  EXPECT_GT(fs::last_write_time(bundle()), before);
}

TEST_F(BundleInstallTest, RefusesUnsafeArchivesWithoutTouchingAnything) {
  const auto original = listing(folder.path());
  const auto app = app_entries("Qelmar.app", "0.1.6", "x");
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {with(app, {{"Qelmar.app/../../escaped", Type::File, "x"}}),
       "the update archive holds a path that leaves its folder: Qelmar.app/../../escaped"},
      {{{"/tmp/absolute-qelmar-update", Type::File, "x"}},
       "the update archive holds an absolute path: /tmp/absolute-qelmar-update"},
      {with(app, {{"Qelmar.app/up", Type::Symlink, "../../.."}}),
       "the update archive holds a link that leaves its folder: Qelmar.app/up"},
      {with(app, {{"Qelmar.app/abs", Type::Symlink, "/etc"}}),
       "the update archive holds a link that leaves its folder: Qelmar.app/abs"},
      // Each step looks harmless as text; followed through the first link it leaves the bundle.
      {with(app, {{"Qelmar.app/Contents/l1", Type::Symlink, ".."},
                  {"Qelmar.app/Contents/l2", Type::Symlink, "l1/.."}}),
       "the update archive holds a link that leaves its folder: Qelmar.app/Contents/l2"},
      // A later link gives an earlier one's path a new meaning.
      {with(app, {{"Qelmar.app/Contents/a", Type::Symlink, "b/../.."},
                  {"Qelmar.app/Contents/b", Type::Symlink, "MacOS/../.."}}),
       "the update archive holds a link that leaves its folder: Qelmar.app/Contents/a"},
      {with(app, {{"Qelmar.app/loop", Type::Symlink, "loop/x"}}),
       "the update archive holds a link that leaves its folder: Qelmar.app/loop"},
      {with(app, {{"Qelmar.app/hard", Type::Hardlink, "../outside"}}),
       "the update archive holds a path that leaves its folder: ../outside"},
      {with(app, {{"Qelmar.app/in", Type::Symlink, "Contents"},
                  {"Qelmar.app/in/file", Type::File, "x"}}),
       "the update archive holds a path inside a link or file: Qelmar.app/in/file"},
      {with(app, {{"Qelmar.app/in", Type::Symlink, "Contents"},
                  {"Qelmar.app/hard", Type::Hardlink, "Qelmar.app/in/Info.plist"}}),
       "the update archive holds an invalid link: Qelmar.app/hard"},
      {with(app, {{"Qelmar.app/Contents/MacOS/qelmar", Type::Symlink, "../Info.plist"}}),
       "the update archive holds a path twice: Qelmar.app/Contents/MacOS/qelmar"},
      {with(app, {{"B.app/x", Type::File, "b"}}),
       "the update archive must hold exactly one top-level entry, found 2"},
      {{}, "the update archive must hold exactly one top-level entry, found 0"},
  };
  for (const auto& c : cases) {
    auto installed = install_bundle(make_tar_gz(c.entries), bundle(), expect_016);
    ASSERT_FALSE(installed) << c.error;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(listing(folder.path()), original) << c.error;
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute-qelmar-update"));

  auto garbage = install_bundle("not an archive at all", bundle(), expect_016);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("cannot read the update archive: ")) << garbage.error();
  EXPECT_EQ(listing(folder.path()), original);
}

TEST_F(BundleInstallTest, RefusesAnythingButTheAppFolderWithItsExecutable) {
  const auto original = listing(folder.path());
  auto app = [](const std::string& plist, const std::vector<TarEntry>& more = {}) {
    return with({{"Qelmar.app/", Type::Folder, "", 0755},
                 {"Qelmar.app/Contents/MacOS/", Type::Folder, "", 0755},
                 {"Qelmar.app/Contents/Info.plist", Type::File, plist}},
                more);
  };
  const std::string plist = test::info_plist("com.varnel", "0.1.6", "qelmar");
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {{{"Qelmar.app", Type::File, "#!/bin/sh\n", 0755}},
       "the update archive does not hold the app folder Qelmar.app"},
      {app_entries("Other.app", "0.1.6", "x"),
       "the update archive does not hold the app folder Qelmar.app"},
      {with({{"wrapper/", Type::Folder, "", 0755}},
            app_entries("wrapper/Qelmar.app", "0.1.6", "x")),
       "the update archive does not hold the app folder Qelmar.app"},
      {{{"Qelmar.app", Type::Symlink, "."}},
       "the update archive holds a link that leaves its folder: Qelmar.app"},
      {{{"Qelmar.app/Contents/MacOS/qelmar", Type::File, "x", 0755}},
       "the new app is not valid: the app has no Contents/Info.plist file"},
      {app("not a plist"),
       "the new app is not valid: the app's Info.plist is not a property list dictionary"},
      {app(plist), "the new app has no executable Contents/MacOS/qelmar"},
      {app(plist, {{"Qelmar.app/Contents/MacOS/qelmar", Type::File, "x", 0644}}),
       "the new app has no executable Contents/MacOS/qelmar"},
      {app(plist, {{"Qelmar.app/Contents/MacOS/real", Type::File, "x", 0755},
                   {"Qelmar.app/Contents/MacOS/qelmar", Type::Symlink, "real"}}),
       "the new app has no executable Contents/MacOS/qelmar"},
      {app(test::info_plist("com.varnel", "0.1.6", "../MacOS/qelmar")),
       "the new app names an invalid executable: ../MacOS/qelmar"},
  };
  for (const auto& c : cases) {
    auto installed = install_bundle(make_tar_gz(c.entries), bundle(), expect_016);
    ASSERT_FALSE(installed) << c.error;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(listing(folder.path()), original) << c.error;
  }
}

TEST_F(BundleInstallTest, RefusesAnotherAppOrAnotherVersionThanAnnounced) {
  const auto original = listing(folder.path());
  auto archive = [](const std::string& identifier, const std::string& version) {
    return make_tar_gz({{"Qelmar.app/Contents/MacOS/qelmar", Type::File, "x", 0755},
                        {"Qelmar.app/Contents/Info.plist", Type::File,
                         test::info_plist(identifier, version, "qelmar")}});
  };
  struct Case {
    std::string identifier, version;
    BundleExpectations expected;
    std::string error;
  };
  const Case cases[] = {
      {"com.other", "0.1.6", expect_016, "the new app is another application: com.other"},
      // An old release, still validly signed, announced under a newer number.
      {"com.varnel", "0.1.4", expect_016,
       "the new app's version 0.1.4 is not the announced version 0.1.6"},
      {"com.varnel", "v0.1.6", expect_016, "the new app's version is not valid: v0.1.6"},
      {"com.varnel",
       "0.1.5",
       {version("0.1.5"), version("0.1.5")},
       "the new app's version 0.1.5 is not newer than the running version 0.1.5"},
      {"com.varnel",
       "0.1.4",
       {version("0.1.4"), version("0.1.5")},
       "the new app's version 0.1.4 is not newer than the running version 0.1.5"},
  };
  for (const auto& c : cases) {
    auto installed = install_bundle(archive(c.identifier, c.version), bundle(), c.expected);
    ASSERT_FALSE(installed) << c.error;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(listing(folder.path()), original) << c.error;
  }
  // Asked for explicitly, an older version installs.
  auto downgrade = install_bundle(archive("com.varnel", "0.1.4"), bundle(),
                                  {version("0.1.4"), version("0.1.5"), true});
  ASSERT_TRUE(downgrade) << downgrade.error();
}

TEST_F(BundleInstallTest, DropsSetIdAndWorldWritableBits) {
  auto installed =
      install_bundle(make_tar_gz(with(app_entries("Qelmar.app", "0.1.6", "x"),
                                      {{"Qelmar.app/Contents/MacOS/helper", Type::File, "x", 06777},
                                       {"Qelmar.app/Contents/open/", Type::Folder, "", 01777}})),
                     bundle(), expect_016);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fs::status(bundle() / "Contents/MacOS/helper").permissions(),
            fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_EQ(fs::status(bundle() / "Contents/open").permissions(),
            fs::perms::sticky_bit | fs::perms::owner_all | fs::perms::group_all |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(BundleInstallTest, BoundsEntriesAndUnpackedSize) {
  const auto original = listing(folder.path());
  const std::string archive =
      make_tar_gz(with(app_entries("Qelmar.app", "0.1.6", "x"),
                       {{"Qelmar.app/big", Type::File, std::string(300000, 'z')}}));
  InstallLimits few;
  few.unpack.max_entries = 5;
  auto too_many = install_bundle(archive, bundle(), expect_016, {}, few);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "the update archive holds more than 5 entries");
  InstallLimits small;
  small.unpack.max_total_bytes = 200000;
  auto too_big = install_bundle(archive, bundle(), expect_016, {}, small);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "the update archive unpacks to more than 200000 bytes");
  EXPECT_EQ(listing(folder.path()), original);
}

// A small tmpfs mounted for the test (needs the right to mount, as root).
class SmallVolume {
 public:
  SmallVolume(const fs::path& where, const std::string& size) : path_(where) {
    fs::create_directories(where);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      why_not_ = "cannot mount a small tmpfs here: " + std::generic_category().message(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string why_not_;
};

// Writes zeros to `file` until the volume is full.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(65536, '\0');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

TEST_F(BundleInstallTest, AFullDiskFailsTheUpdateAndKeepsTheOldApp) {
  SmallVolume volume(folder / "Applications", "2m");
  if (!volume.ok()) GTEST_SKIP() << volume.why_not();
  make_installed();
  const auto original = listing(folder / "Applications");
  const std::string archive = make_tar_gz(
      with(app_entries("Qelmar.app", "0.1.6", "x"),
           {{"Qelmar.app/Contents/Resources/data", Type::File, std::string(1500000, 'd')}}));

  // The volume cannot hold the files and the margin: refused before unpacking.
  auto refused = install_bundle(archive, bundle(), expect_016);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("not enough free space to unpack the update: "))
      << refused.error();
  EXPECT_EQ(listing(folder / "Applications"), original);

  // The volume fills up while unpacking: a failed write fails the update.
  InstallLimits no_margin;
  no_margin.free_space_margin = 0;
  auto failed =
      install_bundle(archive, bundle(), expect_016, {[&](std::string_view step, const fs::path&) {
                       if (step == "space-checked") fill(folder / "Applications/filler");
                     }},
                     no_margin);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot unpack the update archive: ")) << failed.error();
  fs::remove(folder / "Applications/filler");
  EXPECT_EQ(listing(folder / "Applications"), original);

  // Straight into a full volume.
  fs::create_directory(folder / "Applications/into");
  fill(folder / "Applications/filler");
  auto unpacked = unpack_update_archive(archive, folder / "Applications/into");
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().kind(), ErrorKind::InstallFailed);
  EXPECT_TRUE(unpacked.error().detail().starts_with("cannot unpack the update archive: "))
      << unpacked.error();
}

int g_kill_at = 0;
int g_steps = 0;
void kill_at_chosen_step(std::string_view) {
  if (++g_steps == g_kill_at) ::raise(SIGKILL);
}

TEST_F(BundleInstallTest, KilledAnywhereAcrossTheSwapLeavesAWholeApp) {
  const auto old_tree = listing(bundle());
  ASSERT_TRUE(install_bundle(new_app, bundle(), expect_016));
  const auto new_tree = listing(bundle());
  ASSERT_NE(old_tree, new_tree);

  // Runs the install in a child killed at step `kill_at` or after `delay`; true when it
  // finished on its own.
  auto run_child = [&](int kill_at, std::chrono::microseconds delay) {
    make_installed();
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_kill_at = kill_at;
      g_steps = 0;
      const bool ok =
          install_bundle(
              new_app, bundle(), expect_016,
              {[](std::string_view step, const fs::path&) { kill_at_chosen_step(step); }})
              .has_value();
      ::_exit(ok ? 0 : 1);
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the install failed";
    }
    return WIFEXITED(status);
  };
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const auto now = listing(bundle());
    EXPECT_TRUE(now == old_tree || now == new_tree);
    sweep_update_leftovers(folder / "Applications");
    EXPECT_EQ(listing(folder / "Applications").size(), now.size() + 2);  // the bundle, neighbour
    auto again = install_bundle(new_app, bundle(), expect_016);
    EXPECT_TRUE(again) << again.error();
  };

  int step = 1;
  for (; !run_child(step, {}); ++step) check("killed at step " + std::to_string(step));
  // Space checked, unpacked, flushed, parked beside, swapped.
  EXPECT_EQ(step, 6);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_child(0, {}));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> delay(1, std::max<long>(2, span.count()));
  for (int run = 0; run < 30; ++run) {
    const std::chrono::microseconds wait(delay(random));
    run_child(0, wait);
    check("killed after " + std::to_string(wait.count()) + " us");
  }
}

// An exchange that the volume does not offer.
Result<void> no_exchange(const fs::path&, const fs::path&) {
  return fail(CoreError::io(std::make_error_code(std::errc::operation_not_supported)));
}

TEST_F(BundleInstallTest,
       WithoutAnExchangeAnInstallKilledBetweenItsRenamesIsFinishedAtTheNextStart) {
  const auto old_tree = listing(bundle());
  std::vector<std::string> steps;
  ASSERT_TRUE(install_bundle(
      new_app, bundle(), expect_016,
      {[&](std::string_view step, const fs::path&) { steps.emplace_back(step); }, no_exchange}));
  EXPECT_EQ(steps,
            (std::vector<std::string>{"space-checked", "unpacked", "flushed", "parked",
                                      "intent-recorded", "old-aside", "new-in-place", "swapped"}));
  const auto new_tree = listing(bundle());
  EXPECT_EQ(listing(folder / "Applications").size(), new_tree.size() + 2);

  // Killed after each step of the replacement: the bundle is whole, or (between the two
  // renames) empty with the intent recorded, and the next start's sweep leaves a whole app.
  for (std::size_t kill_at = 4; kill_at <= 7; ++kill_at) {
    SCOPED_TRACE("killed after " + steps[kill_at - 1]);
    make_installed();
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_kill_at = static_cast<int>(kill_at);
      g_steps = 0;
      (void)install_bundle(
          new_app, bundle(), expect_016,
          {[](std::string_view step, const fs::path&) { kill_at_chosen_step(step); }, no_exchange});
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (steps[kill_at - 1] == "old-aside") {
      EXPECT_FALSE(fs::exists(bundle()));
      // Started from the app moved aside (found by its identifier), the program puts the new one
      // in place and removes nothing.
      fs::path old;
      for (const auto& entry : fs::directory_iterator(folder / "Applications")) {
        if (entry.path().filename().string().starts_with(".varnel-update-old-")) old = entry.path();
      }
      ASSERT_FALSE(old.empty());
      settle_from_leftover(old);
      EXPECT_EQ(listing(bundle()), new_tree);
      EXPECT_EQ(listing(old), old_tree);
    } else {
      const auto now = listing(bundle());
      EXPECT_TRUE(now == old_tree || now == new_tree);
    }
    sweep_update_leftovers(folder / "Applications");
    const auto now = listing(bundle());
    EXPECT_EQ(now, kill_at >= 6 ? new_tree : old_tree);
    EXPECT_EQ(listing(folder / "Applications").size(), now.size() + 2);
  }
}

TEST_F(BundleInstallTest, SweepRemovesOnlyLeftoversOfUpdates) {
  const auto parent = folder / "Applications";
  for (const char* name : {".varnel-update-new-1765000000000000001/unpacked/Qelmar.app/x",
                           ".varnel-update-swap-1765000000000000002/Contents/x",
                           ".varnel-update-old-1765000000000000003/x", ".varnel-update-notes/x",
                           ".varnel-update-new-abc/x", ".varnel-tmp-1765000000000000004/x"}) {
    folder.write(fs::path("Applications") / name, "x");
  }
  fs::create_symlink("/etc", parent / ".varnel-update-old-1765000000000000005");
  sweep_update_leftovers(parent);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".varnel-tmp-1765000000000000004", ".varnel-update-new-abc",
                                      ".varnel-update-notes", "Qelmar.app", "neighbour.txt"}));
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc/hosts"));
}

TEST_F(BundleInstallTest, UnwritableFolderNeedsAnAdministrator) {
  qelmar::test::ReadOnlyDir read_only(folder / "Applications");
  if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();
  auto installed = install_bundle(new_app, bundle(), expect_016);
  read_only.release();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), move_into_place_error);
  EXPECT_EQ(qelmar::test::read_file(bundle() / "Contents/MacOS/qelmar"), "old program");
}

TEST(BundleLocation, IsTheAppFolderAroundTheExecutable) {
  EXPECT_EQ(bundle_of_executable("/Applications/Qelmar.app/Contents/MacOS/qelmar").value(),
            fs::path("/Applications/Qelmar.app"));
  EXPECT_EQ(bundle_of_executable("/tmp/x/Q.app/Contents/MacOS/run").value(),
            fs::path("/tmp/x/Q.app"));
  for (const char* outside : {"/usr/bin/qelmar", "/opt/Qelmar.app/qelmar",
                              "/opt/Qelmar.app/Contents/qelmar", "/opt/Qelmar/Contents/MacOS/q",
                              "/opt/.app/Contents/MacOS/q", "/a/Qelmar.app/Contents/MacOS/sub/q"}) {
    auto bundle = bundle_of_executable(outside);
    ASSERT_FALSE(bundle) << outside;
    EXPECT_EQ(bundle.error(), not_in_bundle_error);
  }
  // A program started from a replacement cut short knows it.
  for (const char* leftover : {"/Applications/.varnel-update-old-1765000000000000001",
                               "/Applications/.varnel-update-swap-1765000000000000001"}) {
    EXPECT_EQ(leftover_bundle_of_executable(fs::path(leftover) / "Contents/MacOS/qelmar"),
              fs::path(leftover));
  }
  for (const char* elsewhere :
       {"/Applications/Qelmar.app/Contents/MacOS/qelmar",
        "/tmp/.varnel-update-new-1765000000000000001/Contents/MacOS/qelmar",
        "/Applications/.varnel-update-old-1765000000000000001/MacOS/qelmar"}) {
    EXPECT_EQ(leftover_bundle_of_executable(elsewhere), std::nullopt) << elsewhere;
  }
  // The test program runs from the build folder, outside any bundle.
  auto current = current_bundle_path();
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), not_in_bundle_error);
}

}  // namespace
}  // namespace qelmar::desktop::updater
