#include "desktop/app.hpp"

#include <cstdlib>
#include <iostream>

#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/window_app.hpp"

namespace qelmar::desktop {

void run(const WindowRunOptions& options) {
  const Dispatcher commands = make_command_dispatcher();
  WindowAppOptions window_options;
  window_options.automation = options.automation;
  auto app = WindowApp::create(commands, std::move(window_options));
  if (!app) {
    std::cerr << "error while running " << product_name << ": " << app.error() << std::endl;
    std::exit(1);
  }
  (*app)->run();
}

}  // namespace qelmar::desktop
