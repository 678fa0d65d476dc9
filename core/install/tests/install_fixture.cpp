/*
 * Gives the install tests their common tools: child processes that are killed at a chosen step or
 * after a delay, catalog items with matching packages, and sorted folder listings to compare. The
 * step kill works through the install step hook and two counters that kill_at_install_step sets
 * anew.
 */
#include "core/install/tests/install_fixture.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/install/step_hook.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::test {

namespace fs = std::filesystem;

namespace {
int g_kill_at_step = 0;
int g_steps_seen = 0;

void kill_at_chosen_step(std::string_view) {
  // Steps count from 1: with 3 chosen, the third call kills the process before the install goes
  // on.
  if (++g_steps_seen == g_kill_at_step) ::raise(SIGKILL);
}
}  // namespace

void kill_at_install_step(int step) {
  g_kill_at_step = step;
  g_steps_seen = 0;
  set_install_step_hook(step > 0 ? &kill_at_chosen_step : nullptr);
}

bool run_in_killable_child(int kill_at, std::chrono::microseconds delay,
                           const std::function<bool()>& work, const std::string& what) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set after the fork, so the hook and its counters change in the child alone.
    kill_at_install_step(kill_at);
    ::_exit(work() ? 0 : 1);
  }
  // A child that ends within the delay is not reaped until waitpid, so the late signal leaves its
  // exit status as it was.
  if (delay.count() > 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // False means killed by a signal. A child that exits with an error still returns true, but fails
  // the test.
  if (!WIFEXITED(status)) return false;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the uninterrupted " << what << " failed";
  return true;
}

CatalogItem make_item(std::string id, PackageKind kind, PackageFormat format, PluginHost host,
                      std::string install_name) {
  CatalogItem item;
  item.id = std::move(id);
  item.name = "Test item";
  item.kind = kind;
  item.format = format;
  item.host = host;
  item.version = "1.0.0";
  item.download_url = "https://download.qelmar.example/" + item.id + ".zip";
  item.sha256 = std::string(64, '0');
  item.size_bytes = 1;
  item.install_name = std::move(install_name);
  return item;
}

void attach_package(CatalogItem& item, const fs::path& archive,
                    const std::vector<ZipEntry>& entries) {
  // The archive must be written first, as the size and hash are read from it.
  write_zip(archive, entries);
  item.size_bytes = fs::file_size(archive);
  item.sha256 = sha256_hex_of_file(archive);
}

std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Folders without files leave no trace, and a missing folder gives the same empty list as an empty
// one.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file())
      files.push_back(fs::relative(it->path(), folder).string() + "=" + read_file(it->path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qelmar::test
