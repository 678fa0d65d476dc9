#include "desktop/updater/bundle_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/system/exchange.hpp"
#include "core/system/file_descriptor.hpp"
#include "desktop/updater/update_staging.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

CoreError io_error(const std::error_code& ec) { return CoreError::io(ec); }

Result<void> sync_path(const fs::path& path, int flags) {
  auto fd = FileDescriptor::open(path, flags | O_RDONLY | O_NOFOLLOW);
  QELMAR_CHECK(fd);
  return fd->sync();
}

// The folder's entries (a rename, a new file) reach the disk.
Result<void> sync_folder(const fs::path& folder) { return sync_path(folder, O_DIRECTORY); }

bool exists_here(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void notify(const SwapSteps& steps, std::string_view step) {
  if (steps.after_step) steps.after_step(step);
}

// An intent is the bundle's file name and a line end, written whole before anything moves.
Result<void> record_intent(const fs::path& intent, const std::string& bundle_name) {
  auto fd = FileDescriptor::open(intent, O_WRONLY | O_CREAT | O_EXCL, 0644);
  QELMAR_CHECK(fd);
  QELMAR_CHECK(fd->write_all(bundle_name + "\n"));
  QELMAR_CHECK(fd->sync());
  QELMAR_CHECK(fd->close());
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
#if defined(__linux__)
  // One call writes out the whole volume, where a flush of each of many thousand files would
  // take minutes on a journalling file system.
  auto fd = FileDescriptor::open(tree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  QELMAR_CHECK(fd);
  if (::syncfs(fd->get()) != 0)
    return fail(io_error(std::error_code(errno, std::generic_category())));
  return {};
#else
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      QELMAR_CHECK(sync_path(it->path(), 0));
    } else if (type == fs::file_type::directory) {
      QELMAR_CHECK(sync_folder(it->path()));
    }
  }
  if (ec) return fail(io_error(ec));
  QELMAR_CHECK(sync_folder(tree));
  return sync_folder(tree.parent_path());
#endif
}

Result<fs::path> swap_bundle(const fs::path& swap, const fs::path& bundle, const SwapSteps& steps) {
  const fs::path folder = bundle.parent_path();
  auto swapped = steps.exchange ? steps.exchange(swap, bundle) : exchange_paths(swap, bundle);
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
    std::error_code ignored;
    fs::remove(intent, ignored);
    return fail(recorded.error());
  }
  notify(steps, "intent-recorded");
  std::error_code ec;
  fs::rename(bundle, old, ec);
  if (ec) {
    fs::remove(intent, ec);
    return fail(io_error(ec));
  }
  notify(steps, "old-aside");
  fs::rename(swap, bundle, ec);
  if (ec) {
    const std::error_code failed = ec;
    fs::rename(old, bundle, ec);
    if (!ec) fs::remove(intent, ec);
    return fail(io_error(failed));
  }
  notify(steps, "new-in-place");
  (void)sync_folder(folder);
  fs::remove(intent, ec);
  (void)sync_folder(folder);
  return old;
}

bool finish_interrupted_swap(const fs::path& folder, std::string_view stamp) {
  const fs::path intent = update_work_name(folder, "intent", stamp);
  if (!exists_here(intent)) return true;
  const std::string name = read_intent(intent);
  std::error_code ec;
  if (!name.empty()) {
    const fs::path bundle = folder / name;
    if (!exists_here(bundle)) {
      const fs::path swap = update_work_name(folder, "swap", stamp);
      const fs::path old = update_work_name(folder, "old", stamp);
      fs::rename(exists_here(swap) ? swap : old, bundle, ec);
      if (!exists_here(bundle)) return false;
      (void)sync_folder(folder);
    }
  }
  fs::remove(intent, ec);
  return !exists_here(intent);
}

}  // namespace qelmar::desktop::updater
