// Who owns an update's work names, archives with names outside ASCII and the administrator's
// steps.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/security/archive_handles.hpp"
#include "core/system/process.hpp"
#include "core/update/tests/update_fixtures.hpp"
#include "desktop/updater/admin_move.hpp"
#include "desktop/updater/bundle_install.hpp"
#include "desktop/updater/update_staging.hpp"
#include "tests/support/scoped_env.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using test::app_entries;
using test::listing;
using test::make_tar_gz;
using test::TarEntry;
using Type = TarEntry::Type;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `work` in a child process and waits for it; true when it exited with 0.
template <class Work>
bool in_child(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const BundleExpectations expect_016{*SemVer::parse("0.1.6"), *SemVer::parse("0.1.5")};

class UpdateWorkTest : public ::testing::Test {
 protected:
  UpdateWorkTest() { make_installed(); }
  void make_installed(const std::string& name = "Qelmar.app") const {
    fs::remove_all(folder / "Applications");
    folder.write("Applications/" + name + "/Contents/MacOS/qelmar", "old program");
    folder.write("Applications/" + name + "/Contents/Info.plist",
                 test::info_plist("com.varnel", "0.1.5", "qelmar"));
    folder.write("Applications/neighbour.txt", "stays");
  }
  fs::path apps() const { return folder / "Applications"; }
  fs::path bundle() const { return apps() / "Qelmar.app"; }

  qelmar::test::TempDir folder;
};

TEST_F(UpdateWorkTest, ASweepLeavesARunningUpdateAloneAndClearsOneWhoseProcessIsGone) {
  auto staging = UpdateStaging::create(bundle());
  ASSERT_TRUE(staging) << staging.error();
  folder.write(staging->beside("swap").lexically_relative(folder.path()) / "Contents/x", "new");
  const auto running = names_in(apps());
  ASSERT_EQ(running.size(), 4u);

  // An update in another process, killed after it made its work names.
  ASSERT_FALSE(in_child([&] {
    auto dead = UpdateStaging::create(bundle());
    fs::create_directory(dead->beside("swap"));
    fs::create_directory(dead->beside("old"));
    ::raise(SIGKILL);
    return true;
  }));
  EXPECT_EQ(names_in(apps()).size(), 7u);

  // Another start sweeps: only the dead update's names go.
  ASSERT_TRUE(in_child([&] {
    sweep_update_leftovers(std::vector<fs::path>{apps(), folder / "elsewhere"});
    return true;
  }));
  EXPECT_EQ(names_in(apps()), running);
  // So does this process's own sweep: the lock is taken per open file, not per process.
  sweep_update_leftovers(apps());
  EXPECT_EQ(names_in(apps()), running);
}

TEST_F(UpdateWorkTest, SweepsFromAnotherStartNeverLeaveAGuttedApp) {
  std::vector<TarEntry> entries = app_entries("Qelmar.app", "0.1.6", "new program");
  for (int i = 0; i < 1000; ++i) {
    entries.push_back({"Qelmar.app/Contents/Resources/r" + std::to_string(i), Type::File,
                       "resource " + std::to_string(i)});
  }
  const std::string archive = make_tar_gz(entries);
  const auto old_tree = listing(bundle());
  ASSERT_TRUE(install_bundle(archive, bundle(), expect_016));
  const auto new_tree = listing(bundle());

  // A second start sweeping over and over for the whole test...
  const pid_t sweeper = ::fork();
  if (sweeper == 0) {
    while (true) {
      sweep_update_leftovers(std::vector<fs::path>{apps()});
      ::usleep(500);
    }
  }
  // ...and one more, run to its end, after every step of each install.
  auto sweep_now = [&](std::string_view, const fs::path&) {
    EXPECT_TRUE(in_child([&] {
      sweep_update_leftovers(std::vector<fs::path>{apps()});
      return true;
    }));
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make_installed();
    auto installed = install_bundle(archive, bundle(), expect_016, {sweep_now});
    if (installed) {
      EXPECT_EQ(listing(bundle()), new_tree);
    } else {
      ADD_FAILURE() << installed.error();
      EXPECT_EQ(listing(bundle()), old_tree);
    }
  }
  ::kill(sweeper, SIGKILL);
  ::waitpid(sweeper, nullptr, 0);
  sweep_update_leftovers(apps());
  EXPECT_EQ(names_in(apps()), (std::vector<std::string>{"Qelmar.app", "neighbour.txt"}));
}

TEST_F(UpdateWorkTest, APaxArchiveWithAChineseBundleNameInstallsInTheCLocale) {
  // The locale as a program that follows its environment sets it from LC_ALL=C (this test runs
  // no threads).
  const qelmar::test::ScopedEnv c_locale("LC_ALL", "C");
  ::setlocale(LC_ALL, "");                            // NOLINT(concurrency-mt-unsafe)
  ASSERT_STREQ(::setlocale(LC_CTYPE, nullptr), "C");  // NOLINT(concurrency-mt-unsafe)
  const std::string name = "Qelmar管理器.app";
  make_installed(name);
  auto entries = app_entries(name, "0.1.6", "new program");
  entries.push_back({name + "/Contents/Resources/说明.txt", Type::File, "新版本"});
  const std::string archive = make_tar_gz(entries);

  // The archive is of the kind that failed: read plainly in this locale, its first name cannot
  // be converted.
  {
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    ASSERT_EQ(archive_read_open_memory(reader.get(), archive.data(), archive.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    EXPECT_EQ(archive_read_next_header(reader.get(), &entry), ARCHIVE_WARN);
  }

  auto installed = install_bundle(archive, apps() / name, expect_016);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(qelmar::test::read_file(apps() / name / "Contents/Resources/说明.txt"), "新版本");
  EXPECT_EQ(qelmar::test::read_file(apps() / name / "Contents/MacOS/qelmar"), "new program");
  EXPECT_EQ(names_in(apps()), (std::vector<std::string>{name, "neighbour.txt"}));
  // The process's own locale is as it was.
  EXPECT_STREQ(::setlocale(LC_CTYPE, nullptr), "C");  // NOLINT(concurrency-mt-unsafe)
}

TEST_F(UpdateWorkTest, TheAdministratorStepsStoppedBetweenAnyTwoLeaveAWholeApp) {
  const auto old_tree = listing(bundle());
  qelmar::test::TempDir temp;
  for (std::size_t done = 0; done <= 3; ++done) {
    SCOPED_TRACE(std::to_string(done) + " steps done");
    make_installed();
    fs::remove_all(temp / "unpacked");
    fs::create_directory(temp / "unpacked");
    auto unpacked = unpack_update_archive(
        make_tar_gz(app_entries("Qelmar.app", "0.1.6", "new program")), temp / "unpacked");
    ASSERT_TRUE(unpacked) << unpacked.error();
    const fs::path swap = update_work_name(apps(), "swap", "1765000000000000007");
    auto steps = administrator_steps(*unpacked, bundle(), swap, QELMAR_EXE);
    ASSERT_EQ(steps.size(), 3u);
    steps.resize(done);
    if (done > 0) {
      auto ran = run_process("/bin/sh", {"-c", shell_command(steps)});
      ASSERT_TRUE(ran && ran->success()) << (ran ? command_output(*ran) : ran.error().to_string());
    }
    const auto now = listing(bundle());
    if (done < 2) {
      EXPECT_EQ(now, old_tree);
    } else {
      EXPECT_EQ(qelmar::test::read_file(bundle() / "Contents/MacOS/qelmar"), "new program");
    }
    sweep_update_leftovers(apps());
    EXPECT_EQ(names_in(apps()), (std::vector<std::string>{"Qelmar.app", "neighbour.txt"}));
    EXPECT_EQ(listing(bundle()), now);
  }

  // The helper does that one operation on an update's own names only.
  const auto installed = listing(bundle());
  std::ostringstream err;
  EXPECT_EQ(run_exchange_helper({"app-update", "check"}, err), std::nullopt);
  EXPECT_EQ(
      run_exchange_helper(
          {exchange_bundle_flag, (apps() / "neighbour.txt").string(), bundle().string()}, err),
      2);
  EXPECT_EQ(run_exchange_helper({exchange_bundle_flag, (temp / ".varnel-update-swap-1").string(),
                                 bundle().string()},
                                err),
            2);
  EXPECT_EQ(listing(bundle()), installed);
}

}  // namespace
}  // namespace qelmar::desktop::updater
