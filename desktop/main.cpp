// qelmar: without arguments opens the window; otherwise the headless command line.

#include <iostream>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/cli.hpp"
#include "desktop/commands/command_table.hpp"

int main(int argc, char** argv) {
  if (argc <= 1) {
    qelmar::desktop::run();
    return 0;
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto commands = qelmar::desktop::make_command_dispatcher();
  return qelmar::desktop::run_cli(commands, args, std::cout, std::cerr).exit_code;
}
