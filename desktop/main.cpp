// qelmar: without a verb opens the window (the window program beside this one); otherwise the
// command line, which never loads the window's toolkit.

#include <iostream>
#include <string_view>
#include <vector>

#include "desktop/cli.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/framework_plugins.hpp"
#include "desktop/updater/admin_move.hpp"
#include "desktop/window_launch.hpp"

int main(int argc, char** argv) {
  using namespace qelmar::desktop;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // The one operation an update runs with administrator rights (see admin_move.hpp).
  if (auto status = updater::run_exchange_helper(args, std::cerr)) return *status;
  const Dispatcher commands = make_command_dispatcher();
  auto outcome = run_cli(
      process_cli_environment(commands, [](Bridge& bridge) { register_framework_plugins(bridge); }),
      args, std::cout, std::cerr);
  if (outcome.open_window) return exec_window(outcome.automation, outcome.startup_trace);
  return outcome.exit_code;
}
