#pragma once
// The headless command line: runs one command of the table without a window.
//
//   qelmar --version                 prints the version and exits 0
//   qelmar invoke COMMAND [JSON]     JSON is the arguments object (default {})
//
// Success prints the result as compact JSON on one line of standard output (exit 0); failure
// prints the error text on one line of standard error (exit 1). A long-running command (an
// install) then prints each event payload as one compact JSON line and ends when its task ends:
// 0 after a payload with status "completed", 1 after "failed", 130 after "cancelled" (Ctrl-C or
// SIGTERM cancel the task). Its worker has ended when run_cli returns.

#include <iosfwd>
#include <span>
#include <string_view>

#include "desktop/commands/dispatcher.hpp"

namespace qelmar::desktop {

// The exit code of a command line whose task was cancelled by a signal (128 + SIGINT).
inline constexpr int kInterruptedExitCode = 130;

struct CliOutcome {
  int exit_code = 0;
};

// `args` are the program's arguments after the program name.
CliOutcome run_cli(const Dispatcher& commands, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err);

}  // namespace qelmar::desktop
