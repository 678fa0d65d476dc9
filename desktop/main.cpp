// qelmar: without arguments opens the window; otherwise the headless command line.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/cli.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/install/recovery.hpp"

int main(int argc, char** argv) {
  (void)qelmar::desktop::recover_interrupted_work(qelmar::desktop::app_data_dir());
  if (argc <= 1) {
    qelmar::desktop::run();
    return 0;
  }
#if QELMAR_TEST_AUTOMATION
  // Test builds: WebKitWebDriver starts the window with this argument.
  if (argc == 2 && std::string_view(argv[1]) == "--automation") {
    qelmar::desktop::run({.automation = true});
    return 0;
  }
#endif
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto commands = qelmar::desktop::make_command_dispatcher();
  auto outcome = qelmar::desktop::run_cli(commands, args, std::cout, std::cerr);
  if (outcome.workers_started) {
    // Detached workers may still be finishing (closing their database); they must not race
    // with static destructors, so leave without running them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(outcome.exit_code);
  }
  return outcome.exit_code;
}
