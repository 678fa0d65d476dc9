#include "desktop/app.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/startup_trace.hpp"
#include "desktop/startup_work.hpp"
#include "desktop/window_app.hpp"

namespace qelmar::desktop {
namespace {

// Every command waits for the start-up recovery; the first forced `bootstrap` answers with the
// catalog assembled in advance.
void serve_from_startup_work(Dispatcher& commands, const std::shared_ptr<StartupWork>& work) {
  for (const auto& name : commands.names()) {
    CommandSpec spec = *commands.find(name);
    if (spec.handler) {
      spec.handler = [work, name, inner = std::move(spec.handler)](
                         const nlohmann::json& args,
                         const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        work->wait_for_recovery();
        if (name == "bootstrap" && args.at("forceRefresh").get<bool>()) {
          if (auto early = work->take_first_bootstrap()) {
            QELMAR_CHECK(*early);
            return to_json(**early);
          }
        }
        return inner(args, context);
      };
    }
    if (spec.later) {
      spec.later = [work, inner = std::move(spec.later)](
                       const nlohmann::json& args, const CommandContext& context, Reply reply) {
        work->wait_for_recovery();
        inner(args, context, std::move(reply));
      };
    }
    commands.add(std::move(spec));
  }
}

}  // namespace

void run(const WindowRunOptions& options) {
  // The recovery and the first catalog run beside the web engine's start (see StartupWork).
  auto work = std::make_shared<StartupWork>(
      ShellContext{.app_data_dir = app_data_dir(), .vendor = VendorServer::from_build_settings()});
  Dispatcher commands = make_command_dispatcher();
  serve_from_startup_work(commands, work);
  WindowAppOptions window_options;
  window_options.automation = options.automation;
  auto app = WindowApp::create(commands, std::move(window_options));
  startup_trace::mark("window created");
  if (!app) {
    std::cerr << "error while running " << product_name << ": " << app.error() << std::endl;
    work.reset();  // its thread ends first
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the window never opened; no thread of ours runs
  }
  (*app)->run();
}

}  // namespace qelmar::desktop
