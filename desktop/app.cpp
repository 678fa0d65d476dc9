#include "desktop/app.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/window_app.hpp"

namespace qelmar::desktop {

void run(const WindowRunOptions& options) {
  // Whatever an earlier process left half done is settled before the page looks at the state.
  recover_and_report(app_data_dir(), std::cerr);
  const Dispatcher commands = make_command_dispatcher();
  WindowAppOptions window_options;
  window_options.automation = options.automation;
  auto app = WindowApp::create(commands, std::move(window_options));
  if (!app) {
    std::cerr << "error while running " << product_name << ": " << app.error() << std::endl;
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the window never opened; no thread of ours runs
  }
  (*app)->run();
}

}  // namespace qelmar::desktop
