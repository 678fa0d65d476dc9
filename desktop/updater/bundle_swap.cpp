#include "desktop/updater/bundle_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/system/exchange.hpp"
#include "core/system/file_descriptor.hpp"
#include "core/system/file_system_ops.hpp"
#include "desktop/updater/update_staging.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

CoreError io_error(const std::error_code& ec) { return CoreError::io(ec); }

// The folder's entries (a rename, a new file) reach the disk.
Result<void> sync_folder(const fs::path& folder) { return file_system().flush_folder(folder); }

bool exists_here(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void notify(const SwapSteps& steps, std::string_view step) {
  if (steps.after_step) steps.after_step(step);
}

// An intent is the bundle's file name and a line end, written whole before anything moves.
Result<void> record_intent(const fs::path& intent, const std::string& bundle_name) {
  auto& ops = file_system();
  auto fd = ops.create_file(intent, /*exclusive=*/true);
  QELMAR_CHECK(fd);
  QELMAR_CHECK(ops.write(*fd, intent, bundle_name + "\n"));
  QELMAR_CHECK(fd->close());
  QELMAR_CHECK(ops.flush_file(intent));
  return sync_folder(intent.parent_path());
}

// The bundle name of a whole intent; empty for a cut-off one (written before anything moved).
std::string read_intent(const fs::path& intent) {
  auto fd = FileDescriptor::open_read(intent);
  if (!fd) return {};
  std::string text(4096, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    auto got = fd->read(text.data() + used, text.size() - used);
    if (!got || *got == 0) break;
    used += *got;
  }
  text.resize(used);
  if (text.size() < 2 || text.back() != '\n') return {};
  text.pop_back();
  const fs::path name(text);
  if (text.find('/') != std::string::npos || text.find('\n') != std::string::npos ||
      name.extension() != ".app" || name.stem().empty()) {
    return {};
  }
  return text;
}

}  // namespace

Result<void> flush_tree(const fs::path& tree) {
  // The files go as one batch (on Linux one write-out of the volume, where a flush of each of
  // many thousand files would take minutes on a journalling file system), then every folder.
  std::vector<fs::path> files;
  std::vector<fs::path> folders{tree};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      files.push_back(it->path());
    } else if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    }
  }
  if (ec) return fail(io_error(ec));
  auto& ops = file_system();
  QELMAR_CHECK(ops.flush_files(files));
  for (const auto& folder : folders) QELMAR_CHECK(ops.flush_folder(folder));
  return ops.flush_folder(tree.parent_path());
}

Result<fs::path> swap_bundle(const fs::path& swap, const fs::path& bundle, const SwapSteps& steps) {
  const fs::path folder = bundle.parent_path();
  auto swapped =
      steps.exchange ? steps.exchange(swap, bundle) : file_system().exchange(swap, bundle);
  if (swapped) {
    (void)sync_folder(folder);
    return swap;
  }
  if (!exchange_unsupported(swapped.error())) return fail(swapped.error());

  const auto work = parse_work_name(swap.filename().string());
  if (!work || work->kind != "swap" || swap.parent_path() != folder) {
    return fail(io_error(std::make_error_code(std::errc::invalid_argument)));
  }
  const fs::path intent = update_work_name(folder, "intent", work->stamp);
  const fs::path old = update_work_name(folder, "old", work->stamp);
  if (auto recorded = record_intent(intent, bundle.filename().string()); !recorded) {
    (void)file_system().remove(intent);
    return fail(recorded.error());
  }
  notify(steps, "intent-recorded");
  auto& ops = file_system();
  if (const auto ec = ops.rename(bundle, old)) {
    (void)ops.remove(intent);
    return fail(io_error(ec));
  }
  notify(steps, "old-aside");
  if (const auto failed = ops.rename(swap, bundle)) {
    if (!ops.rename(old, bundle)) (void)ops.remove(intent);
    return fail(io_error(failed));
  }
  notify(steps, "new-in-place");
  // The new app's name reaches the disk before the intent is dropped: a cut in between finds
  // the intent and the new app in place, which finish_interrupted_swap leaves as it is.
  (void)sync_folder(folder);
  (void)ops.remove(intent);
  (void)sync_folder(folder);
  return old;
}

bool finish_interrupted_swap(const fs::path& folder, std::string_view stamp) {
  const fs::path intent = update_work_name(folder, "intent", stamp);
  if (!exists_here(intent)) return true;
  const std::string name = read_intent(intent);
  if (!name.empty()) {
    const fs::path bundle = folder / name;
    if (!exists_here(bundle)) {
      const fs::path swap = update_work_name(folder, "swap", stamp);
      const fs::path old = update_work_name(folder, "old", stamp);
      (void)file_system().rename(exists_here(swap) ? swap : old, bundle);
      if (!exists_here(bundle)) return false;
      if (!sync_folder(folder)) return false;
    }
  }
  (void)file_system().remove(intent);
  (void)sync_folder(folder);
  return !exists_here(intent);
}

}  // namespace qelmar::desktop::updater
