/*
 * Downloads the packages of many catalog items in parallel. prefetch_packages first prepares the
 * items on the calling thread, then its workers draw the accepted positions from one atomic
 * counter and pass them to fetch_one. The outcomes are laid out beforehand, one slot per item, and
 * a position goes to one worker only, so the slots need no lock.
 */
#include "desktop/install/package_prefetch.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/download/downloader.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/task_lock.hpp"
#include "core/model/identifier.hpp"
#include "desktop/install/install_tasks.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

// The item as its install task downloads it, or why it is not fetched ahead.
std::optional<std::string> prepare(const ShellContext& context, CatalogItem& item) {
  if (auto ready = ready_to_install(context, item); !ready) return ready.error();
  // The file name becomes part of a path under the downloads folder, so it has to pass as an
  // identifier first.
  if (auto name = validate_identifier(package_file_name(item)); !name) {
    return name.error().to_string();
  }
  return std::nullopt;
}

void fetch_one(const Downloader& downloader, const WorkspacePaths& paths, const CatalogItem& item,
               PrefetchOutcome& outcome) {
  // Held until this function returns, so the item's task cannot run elsewhere while its file is
  // being written.
  auto lock = TaskLock::try_acquire(paths.downloads_dir, task_id_for(item));
  if (!lock) {
    outcome.error = lock.error().to_string();
    return;
  }
  // Two layers: a missing result is a failure to lock, an empty one means that the task's lock is
  // already held.
  if (!*lock) {
    outcome.error = std::string(texts::kTaskAlreadyRunning);
    return;
  }
  auto report = downloader.download({.url = item.download_url,
                                     .destination = paths.downloads_dir / package_file_name(item),
                                     .expected_sha256 = item.sha256,
                                     .expected_size = item.size_bytes,
                                     .retries = 2},
                                    {});
  if (!report) {
    outcome.error = user_facing_error(report.error());
    return;
  }
  outcome.bytes = report->bytes;
}

}  // namespace

std::vector<PrefetchOutcome> prefetch_packages(const ShellContext& context,
                                               const std::vector<CatalogItem>& items,
                                               unsigned parallel, const PrefetchLanded& landed) {
  std::vector<PrefetchOutcome> outcomes(items.size());
  // Own copies, because prepare() takes its item as changeable and the caller's list is const.
  std::vector<CatalogItem> prepared(items);
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < items.size(); ++i) {
    outcomes[i].item_id = items[i].id;
    if (auto refused = prepare(context, prepared[i])) {
      outcomes[i].error = std::move(refused);
      if (landed) landed(outcomes[i]);
    } else {
      work.push_back(i);
    }
  }
  if (work.empty()) return outcomes;
  auto paths = workspace_paths(context.app_data_dir);
  if (!paths) {
    for (std::size_t i : work) {
      outcomes[i].error = paths.error();
      if (landed) landed(outcomes[i]);
    }
    return outcomes;
  }
  std::error_code ec;
  std::filesystem::create_directories(paths->downloads_dir, ec);

  // A request for 0 gives 1 thread and a request for 40 gives 16; with 3 items to fetch and 4
  // threads allowed, 3 workers start.
  const auto threads = std::clamp<std::size_t>(parallel, 1, kMaxParallelDownloads);
  std::atomic<std::size_t> next = 0;
  auto worker = [&] {
    // One downloader (one HTTP client) per thread: a client is never shared between threads.
    auto downloader = Downloader::create(context.vendor.extra_ca_file);
    // A worker whose downloader could not be created still draws positions and marks them with
    // that error, so no item is left without an outcome.
    for (std::size_t n = next++; n < work.size(); n = next++) {
      const std::size_t i = work[n];
      if (!downloader) {
        outcomes[i].error = user_facing_error(downloader.error());
      } else {
        fetch_one(*downloader, *paths, prepared[i], outcomes[i]);
      }
      // Several workers may call this at the same moment, so the callback must guard what it
      // shares.
      if (landed) landed(outcomes[i]);
    }
  };
  {
    // Leaving this block joins the threads, which hold references to the locals above.
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < std::min(threads, work.size()); ++t) pool.emplace_back(worker);
  }
  return outcomes;
}

}  // namespace qelmar::desktop
