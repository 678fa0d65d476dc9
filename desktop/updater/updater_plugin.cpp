#include "desktop/updater/updater_plugin.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/updater/minisign.hpp"
#include "desktop/updater/relaunch.hpp"
#include "desktop/updater/update_check.hpp"
#include "desktop/updater/update_download.hpp"

namespace qelmar::desktop::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What the plugin keeps between calls: the updates the page holds a handle to.
class UpdaterState {
 public:
  explicit UpdaterState(UpdaterPluginOptions options) : options_(std::move(options)) {}

  const UpdaterPluginOptions& options() const { return options_; }

  std::int64_t keep(UpdateManifest manifest) {
    std::lock_guard lock(mutex_);
    const std::int64_t rid = next_rid_++;
    pending_.emplace(rid, std::move(manifest));
    return rid;
  }
  std::optional<UpdateManifest> find(std::int64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
  }
  void forget(std::int64_t rid) {
    std::lock_guard lock(mutex_);
    pending_.erase(rid);
  }

  // One install at a time.
  bool begin_install() { return !installing_.exchange(true); }
  void end_install() { installing_ = false; }

 private:
  UpdaterPluginOptions options_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, UpdateManifest> pending_;
  std::int64_t next_rid_ = 1;
  std::atomic<bool> installing_ = false;
};

UpdateResult<CheckOptions> check_options(const json& args) {
  CheckOptions options;
  if (!args.is_object()) return update_error("invalid args: expected an object");
  if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
    if (!it->is_number() || it->get<double>() < 0) {
      return update_error("invalid args: `timeout` must be a number of milliseconds");
    }
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(it->get<double>()));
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

const std::string invalid_handle_error = "the update handle is not valid (it may have been closed)";

void end_application(const UpdaterPluginOptions& options) {
  if (options.end_event_loop) {
    options.end_event_loop();
  } else {
    std::exit(0);
  }
}

}  // namespace

void register_updater_plugins(Bridge& bridge, UpdaterPluginOptions options) {
  if (options.bundle.empty()) {
    // Found once, at start-up: after an update the running program's own path names the
    // replaced file.
    if (auto bundle = current_bundle_path()) options.bundle = *bundle;
  }
  auto state = std::make_shared<UpdaterState>(std::move(options));

  bridge.set_deferred_plugin_handler(
      "plugin:updater|check", [state](const json& args, const CommandContext&, Reply reply) {
        auto request = check_options(args);
        if (!request) return reply(tl::unexpected(request.error()));
        std::thread([state, request = std::move(*request), reply = std::move(reply)] {
          const auto& settings = state->options().settings;
          auto found = check_for_update(settings, request);
          if (!found) return reply(tl::unexpected(found.error()));
          if (!*found) return reply(ordered_json(nullptr));
          const std::int64_t rid = state->keep(**found);
          reply(handle_json(rid, **found, settings.current_version));
        }).detach();
      });

  bridge.set_deferred_plugin_handler(
      "plugin:updater|download_and_install",
      [state](const json& args, const CommandContext& context, Reply reply) {
        auto rid = handle_rid(args);
        auto manifest = rid ? state->find(*rid) : std::nullopt;
        if (!manifest) return reply(tl::unexpected(invalid_handle_error));
        if (state->options().bundle.empty()) {
          return reply(tl::unexpected(std::string("cannot find the installed application")));
        }
        if (!state->begin_install()) {
          return reply(tl::unexpected(std::string("an update is already being installed")));
        }
        std::thread([state, manifest = std::move(*manifest), emitter = context.emitter(),
                     reply = std::move(reply)] {
          const auto& options = state->options();
          auto result = [&]() -> UpdateResult<void> {
            auto bytes = download_update(manifest.url, options.settings.extra_ca_file,
                                         [&](const ordered_json& payload) {
                                           if (emitter) emitter->emit(progress_event, payload);
                                         });
            if (!bytes) return update_error(bytes.error());
            auto verified =
                verify_minisign(*bytes, manifest.signature, options.settings.public_key);
            if (!verified) return verified;
            return install_bundle(*bytes, options.bundle, options.install_hooks);
          }();
          state->end_install();
          reply(result ? CommandResult(ordered_json(nullptr))
                       : CommandResult(tl::unexpected(result.error())));
        }).detach();
      });

  bridge.set_plugin_handler("plugin:updater|close",
                            [state](const json& args, const CommandContext&) -> CommandResult {
                              if (auto rid = handle_rid(args)) state->forget(*rid);
                              return ordered_json(nullptr);
                            });

  bridge.set_plugin_handler(
      "plugin:process|relaunch", [state](const json&, const CommandContext&) -> CommandResult {
        const auto& options = state->options();
        if (options.bundle.empty()) {
          return tl::unexpected(std::string("cannot find the installed application"));
        }
        auto started = options.start_program ? options.start_program(options.bundle)
                                             : start_detached(relaunch_command(options.bundle));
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
