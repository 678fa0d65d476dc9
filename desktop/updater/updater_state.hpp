#pragma once
// What the updater plugin keeps between the page's calls: the updates the page holds a handle
// to, the one install that may run, and the worker threads, which are stopped and joined when
// the plugin goes away.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/update/update_manifest.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/updater/updater_plugin.hpp"
#include "desktop/updater/worker_threads.hpp"

namespace qelmar::desktop::updater {

// An update that the page holds a handle to.
struct PendingUpdate {
  UpdateManifest manifest;
  bool allow_downgrade = false;
};

class UpdaterState {
 public:
  UpdaterState(UpdaterPluginOptions options, std::string bundle_error)
      : options_(std::move(options)), bundle_error_(std::move(bundle_error)) {}

  const UpdaterPluginOptions& options() const { return options_; }
  // Why there is no bundle to update (options().bundle is empty).
  const std::string& bundle_error() const { return bundle_error_; }

  // Keeps the update and answers its handle's rid.
  std::int64_t keep(PendingUpdate update);
  std::optional<PendingUpdate> find(std::int64_t rid) const;
  // Forgets the update and stops its download when one runs.
  void forget(std::int64_t rid);

  // One install at a time: false while another runs.
  bool begin_install(std::int64_t rid);
  // The install's worker started; `stop` ends it (at once when its handle was closed meanwhile).
  void install_started(std::stop_source stop);
  void end_install();

  WorkerThreads& workers() { return workers_; }

 private:
  UpdaterPluginOptions options_;
  std::string bundle_error_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, PendingUpdate> pending_;
  std::int64_t next_rid_ = 1;
  bool installing_ = false;
  std::int64_t installing_rid_ = 0;
  std::stop_source install_stop_{std::nostopstate};
  // Last, so that the threads are joined before anything they use goes away.
  WorkerThreads workers_;
};

// Runs `work` on a worker thread of `state`; whatever it throws becomes its error answer. False
// when no thread could be started (the error is answered then).
bool run_worker(UpdaterState& state, const Reply& reply,
                std::function<TextResult<nlohmann::ordered_json>(std::stop_token)> work,
                const std::function<void(std::stop_source)>& started = {});

// True while the administrator's policy turns the self-update off (its DisableSelfUpdate).
bool self_update_disabled();

}  // namespace qelmar::desktop::updater
