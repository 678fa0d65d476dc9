#pragma once
// The command line. `qelmar` alone opens the window; a verb runs without one:
//
//   qelmar --version                 prints the version and exits 0
//   qelmar invoke COMMAND [JSON]     one command of the page's table or one framework
//                                    operation ("plugin:..."); JSON is the arguments object
//   qelmar list | install | update | ...  every verb is a row of cli/verb_table.cpp
//
// `invoke` prints the result as compact JSON on one line of standard output (exit 0), or the
// error text on one line of standard error (exit 1). A long-running command (an install) then
// prints each event payload as one compact JSON line and ends when its task ends: 0 after
// "completed", 1 after "failed", 130 after "cancelled" (Ctrl-C, SIGTERM and SIGHUP cancel it).
// Usage errors exit 2. The codes: cli/exit_codes.hpp.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/bridge.hpp"
#include "desktop/commands/dispatcher.hpp"

namespace qelmar::desktop {

struct CliOutcome {
  int exit_code = 0;
  // No verb was given: the caller opens the window.
  bool open_window = false;
  // The window is to allow WebKit automation (test builds only).
  bool automation = false;
  // The window is to print its start-up timing marks (test builds only).
  bool startup_trace = false;
};

struct CliEnvironment {
  const Dispatcher& commands;
  // Adds the framework operations (version, updater, process) to the bridge.
  std::function<void(Bridge&)> register_plugins;
  std::function<std::optional<std::filesystem::path>()> app_data_dir;
  // Standard output is a terminal of this width: installs draw a progress bar.
  bool terminal = false;
  int columns = 80;
  // Ctrl-C, SIGTERM and SIGHUP cancel a running install instead of ending the process at once,
  // and a closed output pipe no longer ends it.
  bool handle_interrupts = false;
};

// The environment of a real process: `commands`, standard output's terminal (if it is one) and
// Ctrl-C handling; the application-data folder from HOME.
CliEnvironment process_cli_environment(const Dispatcher& commands,
                                       std::function<void(Bridge&)> register_plugins);

// `args` are the program's arguments after the program name.
CliOutcome run_cli(const CliEnvironment& environment, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err);

// The same with this build's framework operations and application-data folder, no terminal and
// no Ctrl-C handling.
CliOutcome run_cli(const Dispatcher& commands, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err);

}  // namespace qelmar::desktop
