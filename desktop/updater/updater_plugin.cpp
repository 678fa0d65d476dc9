#include "desktop/updater/updater_plugin.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "core/error/error.hpp"
#include "desktop/settings/user_settings.hpp"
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
                std::function<TextResult<nlohmann::ordered_json>(std::stop_token)> work,
                const std::function<void(std::stop_source)>& started = {}) {
  auto guarded = [reply, work = std::move(work)](std::stop_token stop) {
    TextResult<nlohmann::ordered_json> result = text_error("the updater failed");
    try {
      result = work(stop);
    } catch (const std::bad_alloc&) {
      result = text_error("the updater ran out of memory");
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

// The checks of the check's arguments; each returns the reason a value is refused.
std::optional<std::string> check_timeout(const json& value) {
  // Zero would leave the request without any time bound.
  const double milliseconds = value.is_number() ? value.get<double>() : 0;
  if (milliseconds >= 1 && milliseconds <= max_check_timeout_ms) return std::nullopt;
  return "`timeout` must be a number of milliseconds from 1 to " +
         std::to_string(max_check_timeout_ms);
}

std::optional<std::string> check_headers(const json& value) {
  if (!value.is_object()) return "`headers` must be an object";
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return "header values must be text";
    if (name.find_first_of(":\r\n") != std::string::npos ||
        text.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
      return "invalid header " + name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_target(const json& value) {
  if (value.is_string()) return std::nullopt;
  return "`target` must be text";
}

std::optional<std::string> check_allow_downgrades(const json& value) {
  if (value.is_boolean()) return std::nullopt;
  return "`allowDowngrades` must be a boolean";
}

// Arguments are checked against these before the check runs.
std::vector<ArgSpec> check_args() {
  return {{"timeout", ArgType::Any, false, check_timeout},
          {"headers", ArgType::Any, false, check_headers},
          {"target", ArgType::Any, false, check_target},
          {"allowDowngrades", ArgType::Any, false, check_allow_downgrades}};
}

// The handle the page holds: the object the check answered, or just its rid.
std::vector<ArgSpec> handle_args() { return {{"handle", ArgType::Any, false}}; }

const json* present(const json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// The options of checked arguments.
CheckOptions check_options(const json& args) {
  CheckOptions options;
  if (const json* timeout = present(args, "timeout")) {
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout->get<double>()));
  }
  if (const json* headers = present(args, "headers")) {
    for (const auto& [name, value] : headers->items()) {
      options.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (const json* target = present(args, "target")) options.target = target->get<std::string>();
  if (const json* allow = present(args, "allowDowngrades")) {
    options.allow_downgrades = allow->get<bool>();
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

TextResult<void> download_and_install(const UpdaterPluginOptions& options,
                                      const PendingUpdate& pending,
                                      const std::shared_ptr<EventEmitter>& emitter,
                                      std::stop_token stop) {
  const auto& manifest = pending.manifest;
  auto running = SemVer::parse(options.settings.current_version);
  if (!running) return text_error("invalid running version: " + running.error());
  auto staging = UpdateStaging::create(options.bundle);
  QELMAR_CHECK(staging);
  const auto file = staging->path() / "update.tar.gz";
  auto downloaded = download_update(
      manifest.url, options.settings.extra_ca_file, file, stop,
      [&](const ordered_json& payload) {
        if (emitter) emitter->emit(progress_event, payload);
      },
      options.limits.download);
  QELMAR_CHECK(downloaded);
  if (stop.stop_requested()) return text_error(std::string(download_cancelled_error));
  // The same bytes are verified and unpacked.
  auto archive = MappedFile::open(file);
  QELMAR_CHECK(archive);
  auto verified =
      verify_minisign(archive->bytes(), manifest.signature, options.settings.public_key);
  QELMAR_CHECK(verified);
  return install_bundle(archive->bytes(), options.bundle, *staging,
                        {manifest.version, *running, pending.allow_downgrade},
                        options.install_hooks, options.limits.install);
}

const std::string invalid_handle_error = "the update handle is not valid (it may have been closed)";

TextResult<void> start_bundle(const std::filesystem::path& bundle) {
  auto command = relaunch_command(bundle);
  QELMAR_CHECK(command);
  return start_detached(*command);
}

void end_application(const UpdaterPluginOptions& options) {
  if (options.end_event_loop) {
    options.end_event_loop();
  } else {
    // Without an event loop (the command line) handlers run on the main thread and no worker is
    // left: ending the process is the command's whole job.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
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
  // What an update that no longer runs (a crash, a kill) left beside the bundle or in the
  // temporary folder. A program started from such a leftover (the system finds a moved app by its
  // identifier) puts the bundle back in place and removes nothing.
  std::vector<std::filesystem::path> folders;
  if (!options.bundle.empty()) {
    folders.push_back(options.bundle.parent_path());
  } else if (auto executable = running_executable()) {
    if (auto leftover = leftover_bundle_of_executable(*executable)) settle_from_leftover(*leftover);
  }
  std::error_code ec;
  if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) folders.push_back(temp);
  sweep_update_leftovers(folders);
  auto state = std::make_shared<UpdaterState>(std::move(options), std::move(bundle_error));

  Dispatcher& commands = bridge.commands();
  commands.add({.name = "plugin:updater|check",
                .args = check_args(),
                .deferred = true,
                .later =
                    [state](const json& args, const CommandContext& context, const Reply& reply) {
                      // Offline, nothing connects: there is no update to be had.
                      const auto data = context.app_data_dir();
                      if (data && !data->empty() && offline_now(*data)) {
                        return reply(ordered_json(nullptr));
                      }
                      UpdaterState* self = state.get();
                      run_worker(
                          *self, reply,
                          [self, request = check_options(args)](
                              std::stop_token) -> TextResult<ordered_json> {
                            const auto& settings = self->options().settings;
                            QELMAR_LET(found, check_for_update(settings, request));
                            if (!found) return ordered_json(nullptr);
                            const std::int64_t rid = self->keep({*found, request.allow_downgrades});
                            return handle_json(rid, *found, settings.current_version);
                          });
                    },
                .framework = true});

  commands.add({.name = "plugin:updater|download_and_install",
                .args = handle_args(),
                .deferred = true,
                .later =
                    [state](const json& args, const CommandContext& context, const Reply& reply) {
                      auto rid = handle_rid(args);
                      auto pending = rid ? state->find(*rid) : std::nullopt;
                      if (!pending) return reply(text_error(invalid_handle_error));
                      if (state->options().bundle.empty())
                        return reply(text_error(state->bundle_error()));
                      if (!state->begin_install(*rid)) {
                        return reply(text_error("an update is already being installed"));
                      }
                      UpdaterState* self = state.get();
                      auto work = [self, pending = std::move(*pending),
                                   emitter = context.emitter()](
                                      std::stop_token stop) -> TextResult<ordered_json> {
                        struct EndInstall {
                          UpdaterState* state;
                          ~EndInstall() { state->end_install(); }
                        } end{self};
                        QELMAR_CHECK(download_and_install(self->options(), pending, emitter, stop));
                        return ordered_json(nullptr);
                      };
                      if (!run_worker(*self, reply, std::move(work), [self](std::stop_source stop) {
                            self->install_started(std::move(stop));
                          })) {
                        self->end_install();
                      }
                    },
                .framework = true});

  commands.add(
      {.name = "plugin:updater|close",
       .args = handle_args(),
       .handler = [state](const json& args, const CommandContext&) -> TextResult<ordered_json> {
         if (auto rid = handle_rid(args)) state->forget(*rid);
         return ordered_json(nullptr);
       },
       .framework = true});

  commands.add({.name = "plugin:process|relaunch",
                .handler = [state](const json&, const CommandContext&) -> TextResult<ordered_json> {
                  const auto& options = state->options();
                  if (options.bundle.empty()) return text_error(state->bundle_error());
                  QELMAR_CHECK(options.start_program ? options.start_program(options.bundle)
                                                     : start_bundle(options.bundle));
                  end_application(options);
                  return ordered_json(nullptr);
                },
                .framework = true});

  commands.add({.name = "plugin:process|exit",
                .handler = [state](const json&, const CommandContext&) -> TextResult<ordered_json> {
                  end_application(state->options());
                  return ordered_json(nullptr);
                },
                .framework = true});
}

}  // namespace qelmar::desktop::updater
