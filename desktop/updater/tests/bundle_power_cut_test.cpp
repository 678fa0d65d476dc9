// A power cut anywhere in the replacement of the app: the files of the new app are written
// through the file-system seam (as an unpacking would leave them, not yet flushed), then flushed
// and put in place. Every state the cut could leave on disk is rebuilt and the next start's sweep
// runs on it: the bundle's path then holds the whole former app or the whole new one.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "core/install/tests/crash_states.hpp"
#include "core/install/tests/recording_file_system.hpp"
#include "core/update/tests/update_fixtures.hpp"
#include "desktop/updater/bundle_swap.hpp"
#include "desktop/updater/update_staging.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using test::listing;

const std::map<std::string, std::string> kOldApp{
    {"Contents/MacOS/qelmar", "old program"},
    {"Contents/Info.plist", "old plist"},
    {"Contents/Resources/old.txt", "only in the old app"}};
const std::map<std::string, std::string> kNewApp{
    {"Contents/MacOS/qelmar", "new program"},
    {"Contents/Info.plist", "new plist"},
    {"Contents/Frameworks/F.framework/Versions/A/F", "library"}};

Result<void> no_exchange(const fs::path&, const fs::path&) {
  return fail(CoreError::io(std::make_error_code(std::errc::operation_not_supported)));
}

void write_through_seam(const fs::path& folder, const std::map<std::string, std::string>& files) {
  auto& ops = file_system();
  for (const auto& [name, content] : files) {
    const fs::path path = folder / name;
    ASSERT_FALSE(ops.create_folders(path.parent_path()));
    auto fd = ops.create_file(path);
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_TRUE(ops.write(*fd, path, content));
    ASSERT_TRUE(fd->close());
  }
}

class BundlePowerCut : public ::testing::TestWithParam<bool> {};

TEST_P(BundlePowerCut, EveryStateLeavesTheWholeFormerOrNewApp) {
  const bool exchange = GetParam();
  qelmar::test::TempDir dir;
  const fs::path apps = dir / "Applications";
  const fs::path bundle = apps / "Qelmar.app";
  const fs::path swap = update_work_name(apps, "swap", "1765432100000000");
  for (const auto& [name, content] : kOldApp) dir.write("Applications/Qelmar.app/" + name, content);
  dir.write("Applications/neighbour.txt", "stays");
  const auto old_tree = listing(bundle);
  const auto neighbours = listing(apps).size() - old_tree.size() - 1;

  qelmar::test::RecordingFileSystem recording(apps, dir / "unused.sqlite");
  {
    ScopedFileSystem seam(recording);
    write_through_seam(swap, kNewApp);
    ASSERT_TRUE(flush_tree(swap));
    SwapSteps steps;
    if (!exchange) steps.exchange = no_exchange;
    auto former = swap_bundle(swap, bundle, steps);
    ASSERT_TRUE(former) << former.error();
    ASSERT_FALSE(file_system().remove(*former));
  }
  recording.finish();
  const auto new_tree = listing(bundle);
  ASSERT_NE(new_tree, old_tree);

  const auto states = qelmar::test::build_crash_states(recording);
  std::cout << "[ power cut ] app replacement " << (exchange ? "by exchange" : "by two renames")
            << ": " << states.size() << " crash states from " << recording.ops().size()
            << " recorded operations (" << recording.flush_count() << " flushes)\n";
  bool saw_new = false;
  for (const auto& state : states) {
    SCOPED_TRACE(state.label);
    qelmar::test::materialize(state, recording, dir / "unused.sqlite");
    sweep_update_leftovers(apps);
    const auto now = listing(bundle);
    EXPECT_TRUE(now == old_tree || now == new_tree) << ::testing::PrintToString(now);
    saw_new = saw_new || now == new_tree;
    // Nothing of the update is left beside the bundle.
    EXPECT_EQ(listing(apps).size(), now.size() + 1 + neighbours);
    if (HasFailure()) return;  // the first state that breaks is the one worth reading
  }
  EXPECT_TRUE(saw_new);
}

INSTANTIATE_TEST_SUITE_P(Swap, BundlePowerCut, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Exchange" : "TwoRenames"; });

}  // namespace
}  // namespace qelmar::desktop::updater
