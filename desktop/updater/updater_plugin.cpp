#include "desktop/updater/updater_plugin.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>

#include "desktop/updater/bundle_location.hpp"
#include "desktop/updater/mapped_file.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/relaunch.hpp"
#include "desktop/updater/update_check.hpp"
#include "desktop/updater/update_download.hpp"
#include "desktop/updater/worker_threads.hpp"

namespace qelmar::desktop::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An update that the page holds a handle to.
struct PendingUpdate {
  UpdateManifest manifest;
  bool allow_downgrade = false;
};

// What the plugin keeps between calls: the updates the page holds a handle to, and the worker
// threads, which are stopped and joined when the plugin goes away.
class UpdaterState {
 public:
  UpdaterState(UpdaterPluginOptions options, std::string bundle_error)
      : options_(std::move(options)), bundle_error_(std::move(bundle_error)) {}

  const UpdaterPluginOptions& options() const { return options_; }
  // Why there is no bundle to update (options().bundle is empty).
  const std::string& bundle_error() const { return bundle_error_; }

  std::int64_t keep(PendingUpdate update) {
    std::lock_guard lock(mutex_);
    const std::int64_t rid = next_rid_++;
    pending_.emplace(rid, std::move(update));
    return rid;
  }
  std::optional<PendingUpdate> find(std::int64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
  }
  // Forgets the update and stops its download when one runs.
  void forget(std::int64_t rid) {
    std::lock_guard lock(mutex_);
    pending_.erase(rid);
    if (installing_ && installing_rid_ == rid) install_stop_.request_stop();
  }

  // One install at a time.
  bool begin_install(std::int64_t rid) {
    std::lock_guard lock(mutex_);
    if (installing_) return false;
    installing_ = true;
    installing_rid_ = rid;
    install_stop_ = std::stop_source(std::nostopstate);
    return true;
  }
  void install_started(std::stop_source stop) {
    std::lock_guard lock(mutex_);
    install_stop_ = std::move(stop);
    if (!pending_.contains(installing_rid_)) install_stop_.request_stop();
  }
  void end_install() {
    std::lock_guard lock(mutex_);
    installing_ = false;
    install_stop_ = std::stop_source(std::nostopstate);
  }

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

// Runs `work` on an owned worker thread; whatever it throws becomes its error answer. False when
// no thread could be started (the error is answered then).
bool run_worker(UpdaterState& state, const Reply& reply,
                std::function<CommandResult(std::stop_token)> work,
                const std::function<void(std::stop_source)>& started = {}) {
  auto guarded = [reply, work = std::move(work)](std::stop_token stop) {
    CommandResult result = tl::unexpected(std::string("the updater failed"));
    try {
      result = work(stop);
    } catch (const std::bad_alloc&) {
      result = tl::unexpected(std::string("the updater ran out of memory"));
    } catch (const std::exception& error) {
      result = tl::unexpected("the updater failed: " + std::string(error.what()));
    } catch (...) {
    }
    try {
      reply(std::move(result));
    } catch (...) {
      // The page's promise stays open; the program goes on.
    }
  };
  try {
    auto stop = state.workers().start(std::move(guarded));
    if (started) started(std::move(stop));
    return true;
  } catch (const std::exception& error) {
    reply(tl::unexpected("the updater cannot start its work: " + std::string(error.what())));
    return false;
  }
}

// The largest time-out a check accepts (about 24 days, libcurl's limit).
constexpr std::int64_t max_check_timeout_ms = 2147483647;

UpdateResult<CheckOptions> check_options(const json& args) {
  CheckOptions options;
  if (!args.is_object()) return update_error("invalid args: expected an object");
  if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
    // Zero would leave the request without any time bound.
    const double milliseconds = it->is_number() ? it->get<double>() : 0;
    if (!(milliseconds >= 1 && milliseconds <= max_check_timeout_ms)) {
      return update_error("invalid args: `timeout` must be a number of milliseconds from 1 to " +
                          std::to_string(max_check_timeout_ms));
    }
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
  }
  if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return update_error("invalid args: `headers` must be an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return update_error("invalid args: header values must be text");
      const auto& text = value.get_ref<const std::string&>();
      if (name.find_first_of(":\r\n") != std::string::npos ||
          text.find_first_of("\r\n") != std::string::npos) {
        return update_error("invalid args: invalid header " + name);
      }
      options.headers.emplace_back(name, text);
    }
  }
  if (auto it = args.find("target"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return update_error("invalid args: `target` must be text");
    options.target = it->get<std::string>();
  }
  if (auto it = args.find("allowDowngrades"); it != args.end() && !it->is_null()) {
    if (!it->is_boolean()) return update_error("invalid args: `allowDowngrades` must be a boolean");
    options.allow_downgrades = it->get<bool>();
  }
  return options;
}

// The handle's rid: the page sends the handle object back (or just its rid).
std::optional<std::int64_t> handle_rid(const json& args) {
  auto handle = args.is_object() ? args.find("handle") : args.end();
  if (!args.is_object() || handle == args.end()) return std::nullopt;
  const json& rid = handle->is_object() && handle->contains("rid") ? (*handle)["rid"] : *handle;
  if (!rid.is_number_integer()) return std::nullopt;
  return rid.get<std::int64_t>();
}

ordered_json handle_json(std::int64_t rid, const UpdateManifest& manifest,
                         const std::string& current_version) {
  ordered_json handle;
  handle["rid"] = rid;
  handle["version"] = manifest.version.to_string();
  handle["currentVersion"] = current_version;
  handle["date"] = manifest.pub_date ? ordered_json(*manifest.pub_date) : ordered_json(nullptr);
  handle["body"] = manifest.notes ? ordered_json(*manifest.notes) : ordered_json(nullptr);
  handle["rawJson"] = manifest.raw;
  return handle;
}

UpdateResult<void> download_and_install(const UpdaterPluginOptions& options,
                                        const PendingUpdate& pending,
                                        const std::shared_ptr<EventEmitter>& emitter,
                                        std::stop_token stop) {
  const auto& manifest = pending.manifest;
  auto running = SemVer::parse(options.settings.current_version);
  if (!running) return update_error("invalid running version: " + running.error());
  auto staging = UpdateStaging::create(options.bundle);
  if (!staging) return update_error(staging.error());
  const auto file = staging->path() / "update.tar.gz";
  auto downloaded = download_update(
      manifest.url, options.settings.extra_ca_file, file, stop,
      [&](const ordered_json& payload) {
        if (emitter) emitter->emit(progress_event, payload);
      },
      options.limits.download);
  if (!downloaded) return update_error(downloaded.error());
  if (stop.stop_requested()) return update_error(std::string(download_cancelled_error));
  // The same bytes are verified and unpacked.
  auto archive = MappedFile::open(file);
  if (!archive) return update_error(archive.error());
  auto verified =
      verify_minisign(archive->bytes(), manifest.signature, options.settings.public_key);
  if (!verified) return verified;
  return install_bundle(archive->bytes(), options.bundle, *staging,
                        {manifest.version, *running, pending.allow_downgrade},
                        options.install_hooks, options.limits.install);
}

const std::string invalid_handle_error = "the update handle is not valid (it may have been closed)";

UpdateResult<void> start_bundle(const std::filesystem::path& bundle) {
  auto command = relaunch_command(bundle);
  if (!command) return update_error(command.error());
  return start_detached(*command);
}

void end_application(const UpdaterPluginOptions& options) {
  if (options.end_event_loop) {
    options.end_event_loop();
  } else {
    std::exit(0);
  }
}

}  // namespace

void register_updater_plugins(Bridge& bridge, UpdaterPluginOptions options) {
  std::string bundle_error;
  if (options.bundle.empty()) {
    // Found once, at start-up: after an update the running program's own path names the
    // replaced bundle.
    if (auto bundle = current_bundle_path()) {
      options.bundle = *bundle;
    } else {
      bundle_error = bundle.error();
    }
  }
  // What an update that was interrupted (a crash, a kill) left beside the bundle or in the
  // temporary folder.
  if (!options.bundle.empty()) sweep_update_leftovers(options.bundle.parent_path());
  std::error_code ec;
  if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) {
    sweep_update_leftovers(temp);
  }
  auto state = std::make_shared<UpdaterState>(std::move(options), std::move(bundle_error));

  bridge.set_deferred_plugin_handler(
      "plugin:updater|check", [state](const json& args, const CommandContext&, Reply reply) {
        auto request = check_options(args);
        if (!request) return reply(tl::unexpected(request.error()));
        UpdaterState* self = state.get();
        run_worker(*self, reply, [self, request = std::move(*request)](std::stop_token) {
          const auto& settings = self->options().settings;
          auto found = check_for_update(settings, request);
          if (!found) return CommandResult(tl::unexpected(found.error()));
          if (!*found) return CommandResult(ordered_json(nullptr));
          const std::int64_t rid = self->keep({**found, request.allow_downgrades});
          return CommandResult(handle_json(rid, **found, settings.current_version));
        });
      });

  bridge.set_deferred_plugin_handler(
      "plugin:updater|download_and_install",
      [state](const json& args, const CommandContext& context, Reply reply) {
        auto rid = handle_rid(args);
        auto pending = rid ? state->find(*rid) : std::nullopt;
        if (!pending) return reply(tl::unexpected(invalid_handle_error));
        if (state->options().bundle.empty()) {
          return reply(tl::unexpected(state->bundle_error()));
        }
        if (!state->begin_install(*rid)) {
          return reply(tl::unexpected(std::string("an update is already being installed")));
        }
        UpdaterState* self = state.get();
        auto work = [self, pending = std::move(*pending),
                     emitter = context.emitter()](std::stop_token stop) -> CommandResult {
          struct EndInstall {
            UpdaterState* state;
            ~EndInstall() { state->end_install(); }
          } end{self};
          auto result = download_and_install(self->options(), pending, emitter, stop);
          if (!result) return tl::unexpected(result.error());
          return ordered_json(nullptr);
        };
        if (!run_worker(*self, reply, std::move(work), [self](std::stop_source stop) {
              self->install_started(std::move(stop));
            })) {
          self->end_install();
        }
      });

  bridge.set_plugin_handler("plugin:updater|close",
                            [state](const json& args, const CommandContext&) -> CommandResult {
                              if (auto rid = handle_rid(args)) state->forget(*rid);
                              return ordered_json(nullptr);
                            });

  bridge.set_plugin_handler(
      "plugin:process|relaunch", [state](const json&, const CommandContext&) -> CommandResult {
        const auto& options = state->options();
        if (options.bundle.empty()) return tl::unexpected(state->bundle_error());
        auto started = options.start_program ? options.start_program(options.bundle)
                                             : start_bundle(options.bundle);
        if (!started) return tl::unexpected(started.error());
        end_application(options);
        return ordered_json(nullptr);
      });

  bridge.set_plugin_handler("plugin:process|exit",
                            [state](const json&, const CommandContext&) -> CommandResult {
                              end_application(state->options());
                              return ordered_json(nullptr);
                            });
}

}  // namespace qelmar::desktop::updater
