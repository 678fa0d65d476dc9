/*
 * Turns the handle from an earlier check into an installed bundle. The handle's rid finds the
 * pending update in the shared state, begin_install claims the single install slot, and a worker
 * then downloads, verifies and installs in that order, sending progress to the page. The slot must
 * be given back with end_install on every path: by the work itself once it runs, or by the command
 * when no worker could be started. Closing a handle goes through the same state, which is how it
 * reaches a running download.
 */
#include "desktop/updater/install_command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/update/semver.hpp"
#include "core/update/update_download.hpp"
#include "core/update/update_signature.hpp"
#include "desktop/updater/bundle_install.hpp"
#include "desktop/updater/mapped_file.hpp"
#include "desktop/updater/update_texts.hpp"

namespace qelmar::desktop::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::string invalid_handle_error = "the update handle is not valid (it may have been closed)";

// The handle the page holds: the object the check answered, or just its rid.
std::vector<ArgSpec> handle_args() { return {{"handle", ArgType::Any, false}}; }

// The handle's rid: the page sends the handle object back (or just its rid).
std::optional<std::int64_t> handle_rid(const json& args) {
  auto handle = args.is_object() ? args.find("handle") : args.end();
  if (!args.is_object() || handle == args.end()) return std::nullopt;
  // Both {"handle": {"rid": 7}} and {"handle": 7} give 7. An object without a rid stands for
  // itself here and fails the integer test below, as do "7" and 7.0.
  const json& rid = handle->is_object() && handle->contains("rid") ? (*handle)["rid"] : *handle;
  if (!rid.is_number_integer()) return std::nullopt;
  return rid.get<std::int64_t>();
}

// The page's progress payloads: {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":N}} per received piece, then {"event":"Finished"}.
ordered_json progress_json(const UpdateProgress& progress) {
  switch (progress.stage) {
    case UpdateProgress::Stage::Started: {
      ordered_json data = {{"contentLength", nullptr}};
      // The length stays null when the download does not know it, so the page has to cope without
      // a total.
      if (progress.content_length) data["contentLength"] = *progress.content_length;
      return {{"event", "Started"}, {"data", std::move(data)}};
    }
    case UpdateProgress::Stage::Received:
      // The doubled braces make `data` an object, {"chunkLength": 4096} for a piece of 4096 bytes;
      // a single pair would make it the array ["chunkLength", 4096].
      return {{"event", "Progress"}, {"data", {{"chunkLength", progress.chunk_length}}}};
    case UpdateProgress::Stage::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

// The running version is parsed first, so a bad one fails before anything is downloaded. `staging`
// is declared before `archive` and therefore outlives it: the mapping is released before the
// folder that holds the file goes away.
TextResult<void> download_and_install(const UpdaterPluginOptions& options,
                                      const PendingUpdate& pending,
                                      const std::shared_ptr<EventEmitter>& emitter,
                                      std::stop_token stop) {
  const auto& manifest = pending.manifest;
  auto running = SemVer::parse(options.settings.current_version);
  if (!running) return text_error("invalid running version: " + running.error().detail());
  auto staging = UpdateStaging::create(options.bundle);
  QELMAR_CHECK(staging);
  const auto file = staging->path() / "update.tar.gz";
  auto downloaded = download_update(
      manifest.url, options.settings, file, stop,
      [&](const UpdateProgress& progress) {
        if (emitter) emitter->emit(progress_event, progress_json(progress));
      },
      options.limits.download);
  QELMAR_CHECK_WITH(downloaded, update_error_text);
  // Catches a stop that arrives just as the download completes. This is the last look at the
  // token; from here on the verification and the replacement run to their end.
  if (stop.stop_requested()) return text_error(std::string(download_cancelled_error));
  // The same bytes are verified and unpacked.
  auto archive = MappedFile::open(file);
  QELMAR_CHECK(archive);
  // This has to stay ahead of install_bundle, which begins to unpack the archive: a signature that
  // does not match ends the update while the installed bundle is still untouched.
  QELMAR_CHECK_WITH(
      verify_update_signature(archive->bytes(), manifest.signature, options.settings.public_key),
      update_error_text);
  return install_bundle(archive->bytes(), options.bundle, *staging,
                        {manifest.version, *running, pending.allow_downgrade},
                        options.install_hooks, options.limits.install);
}

}  // namespace

void add_install_commands(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state) {
  commands.add({.name = "plugin:updater|download_and_install",
                .args = handle_args(),
                .deferred = true,
                .later =
                    [state](const json& args, const CommandContext& context, const Reply& reply) {
                      if (self_update_disabled()) {
                        return reply(text_error(std::string(self_update_disabled_text)));
                      }
                      auto rid = handle_rid(args);
                      auto pending = rid ? state->find(*rid) : std::nullopt;
                      if (!pending) return reply(text_error(invalid_handle_error));
                      if (state->options().bundle.empty())
                        return reply(text_error(state->bundle_error()));
                      // The slot is claimed after the other refusals, since those return without
                      // giving anything back. A second install is turned away here while the first
                      // one holds the slot.
                      if (!state->begin_install(*rid)) {
                        return reply(text_error("an update is already being installed"));
                      }
                      UpdaterState* self = state.get();
                      // The work takes the pending update with it, so closing the handle meanwhile
                      // does not take the manifest away from under the download.
                      auto work = [self, pending = std::move(*pending),
                                   emitter = context.emitter()](
                                      std::stop_token stop) -> TextResult<ordered_json> {
                        // The destructor frees the slot on the early return of a failed step as
                        // well as on success. It runs before the result leaves the work, so a page
                        // that tries again after an error finds the slot free.
                        struct EndInstall {
                          UpdaterState* state;
                          ~EndInstall() { state->end_install(); }
                        } end{self};
                        QELMAR_CHECK(download_and_install(self->options(), pending, emitter, stop));
                        return ordered_json(nullptr);
                      };
                      // The stop source goes to the state so that closing the handle can cancel
                      // the download. If no worker starts, the work's EndInstall never exists and
                      // the slot is given back here.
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
         // A handle without a readable rid is answered with null too, so the page need not treat
         // it as a failure.
         if (auto rid = handle_rid(args)) state->forget(*rid);
         return ordered_json(nullptr);
       },
       .framework = true});
}

}  // namespace qelmar::desktop::updater
