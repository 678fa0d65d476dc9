/*
 * Registers the commands that restart and end the application. Both finish in end_application,
 * which either calls the event loop's hook or ends the process directly.
 */
#include "desktop/updater/process_commands.hpp"

#include <cstdlib>

#include "desktop/updater/relaunch.hpp"

namespace qelmar::desktop::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TextResult<void> start_bundle(const std::filesystem::path& bundle) {
  auto command = relaunch_command(bundle);
  QELMAR_CHECK(command);
  return start_detached(*command);
}

// With a hook that returns, the calling handler still answers null; std::exit does not return, so
// on that path no answer follows.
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

void add_process_commands(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state) {
  commands.add({.name = "plugin:process|relaunch",
                .handler = [state](const json&, const CommandContext&) -> TextResult<ordered_json> {
                  const auto& options = state->options();
                  if (options.bundle.empty()) return text_error(state->bundle_error());
                  // The new program is started before this one ends: if the start fails, the error
                  // goes back to the page and the application keeps running. A start_program given
                  // in the options replaces the usual detached start.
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
