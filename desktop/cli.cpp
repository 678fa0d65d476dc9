// The command line's grammar (CLI11), built from the verb table (cli/verb_table.cpp): the
// subcommands, their help and the usage line of a usage error. The verbs themselves live in cli/.

#include "desktop/cli.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cli/exit_codes.hpp"
#include "desktop/cli/interrupt.hpp"
#include "desktop/cli/verb_table.hpp"
#include "desktop/config.hpp"
#include "desktop/framework_plugins.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/settings/user_settings.hpp"

namespace qelmar::desktop {
namespace {

using namespace cli;

// The switches that come before any verb.
struct Switches {
  bool automation = false;
  bool startup_trace = false;
  bool version = false;
  bool offline = false;
};

// Declares every verb of the table; `chosen` learns which one ran through its callback.
void declare(CLI::App& app, Switches& switches, VerbOptions& options,
             std::function<int(CliRun&)>& chosen) {
  app.description("Qelmar管理器: without a verb, opens the window.");
  app.footer(exit_codes_footer());
  // A plain flag, so that the whole command line is checked before the version is printed.
  app.add_flag("--version", switches.version, "Print the version and exit");
  app.require_subcommand(0, 1);
#ifdef QELMAR_TEST_AUTOMATION
  app.add_flag("--automation", switches.automation,
               "Open the window with WebKit automation allowed");
  app.add_flag("--startup-trace", switches.startup_trace,
               "Open the window and print its start-up timing marks to standard error");
#endif
  for (const Verb& verb : verb_table()) {
    // The verbs of a group come after the group's own row.
    CLI::App* parent = &app;
    std::string_view name = verb.words;
    for (auto space = name.find(' '); space != std::string_view::npos; space = name.find(' ')) {
      parent = parent->get_subcommand(std::string(name.substr(0, space)));
      name.remove_prefix(space + 1);
    }
    auto* command = parent->add_subcommand(std::string(name), std::string(verb.description));
    if (verb.declare != nullptr) verb.declare(*command, options);
    if (verb.run == nullptr) {
      command->require_subcommand(1);
      continue;
    }
    command->callback([&chosen, &options, run = verb.run] {
      chosen = [&options, run](CliRun& cli_run) { return run(cli_run, options); };
    });
  }
  // Last: every verb declared above gets --offline.
  declare_offline_flag(app, switches.offline);
}

// The usage line of the deepest verb that was recognised before the error.
std::string_view usage_for(const CLI::App& app) {
  const CLI::App* deepest = &app;
  std::string words;  // "mirrors add"
  for (;;) {
    auto selected = deepest->get_subcommands();
    if (selected.empty()) break;
    deepest = selected.front();
    words += (words.empty() ? "" : " ") + deepest->get_name();
  }
  for (const Verb& verb : verb_table()) {
    if (verb.words == words) return verb.usage;
  }
  return kGeneralUsage;
}

}  // namespace

CliOutcome run_cli(const CliEnvironment& environment, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err) {
  CLI::App app("", "qelmar");
  Switches switches;
  VerbOptions options;
  std::function<int(CliRun&)> chosen;
  declare(app, switches, options, chosen);

  std::vector<std::string> storage{"qelmar"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  argv.reserve(storage.size());
  for (const auto& arg : storage) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Success& success) {
    app.exit(success, out, err);
    return {};
  } catch (const CLI::ParseError& error) {
    err << usage_for(app) << '\n' << "qelmar: " << error.what() << '\n' << std::flush;
    return {.exit_code = kExitUsage};
  }
  if (switches.version) {
    out << version << '\n' << std::flush;
    return {};
  }
  if (switches.offline) force_offline();
  if (!chosen) {
    return {.open_window = true,
            .automation = switches.automation,
            .startup_trace = switches.startup_trace};
  }
  // Whatever an earlier process left half done is settled before a verb looks at the state.
  recover_and_report(environment.app_data_dir(), err);

  Session session(environment.commands, environment.register_plugins, environment.app_data_dir);
  std::unique_ptr<InterruptWatch> interrupts;
  std::unique_ptr<BrokenPipeGuard> broken_pipe;
  if (environment.handle_interrupts) {
    interrupts = std::make_unique<InterruptWatch>([&session] { session.interrupt(); });
    // A reader that stops early (`| head -1`) must not end an install half way.
    broken_pipe = std::make_unique<BrokenPipeGuard>();
  }
  CliRun run{.session = session,
             .out = out,
             .err = err,
             .terminal = environment.terminal,
             .columns = environment.columns};
  const int code = chosen(run);
  return {.exit_code = code};
}

CliEnvironment process_cli_environment(const Dispatcher& commands,
                                       std::function<void(Bridge&)> register_plugins) {
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  winsize size{};
  const bool sized = terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
  return CliEnvironment{
      .commands = commands,
      .register_plugins = std::move(register_plugins),
      .app_data_dir = [] { return app_data_dir(); },
      .terminal = terminal,
      .columns = sized ? size.ws_col : 80,
      .handle_interrupts = true,
  };
}

CliOutcome run_cli(const Dispatcher& commands, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err) {
  const CliEnvironment environment{
      .commands = commands,
      .register_plugins = [](Bridge& bridge) { register_framework_plugins(bridge); },
      .app_data_dir = [] { return app_data_dir(); },
  };
  return run_cli(environment, args, out, err);
}

}  // namespace qelmar::desktop
