// The command line's grammar (CLI11): verbs, their options and help, and the exit codes of
// usage errors. The verbs themselves live in cli/.

#include "desktop/cli.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/cli/interrupt.hpp"
#include "desktop/cli/mirror_verbs.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"
#include "desktop/config.hpp"
#include "desktop/framework_plugins.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/settings/user_settings.hpp"

namespace qelmar::desktop {
namespace {

using namespace cli;

// One line per verb, shown before the reason of a usage error.
const std::map<std::string, std::string, std::less<>> usage_lines = {
    {"", "usage: qelmar [--version | --help | VERB ...]   (without a verb: the window)"},
    {"invoke", "usage: qelmar invoke COMMAND [JSON]"},
    {"list", "usage: qelmar list [--installed] [--available] [--refresh] [--details] [--json]"},
    {"install",
     "usage: qelmar install ID... [--fail-fast] [--force] [--refresh] [--json] "
     "[--if-host-running=proceed|wait|skip]"},
    {"update",
     "usage: qelmar update [ID... | --all] [--fail-fast] [--refresh] [--json] "
     "[--if-host-running=proceed|wait|skip]"},
    {"uninstall", "usage: qelmar uninstall ID [--json] [--if-host-running=proceed|wait|skip]"},
    {"restore", "usage: qelmar restore ID [--json] [--if-host-running=proceed|wait|skip]"},
    {"clean", "usage: qelmar clean [--keep-backups N] [--keep-downloads] [--json]"},
    {"status", "usage: qelmar status [--json]"},
    {"hosts", "usage: qelmar hosts [--json]"},
    {"app-update", "usage: qelmar app-update check|install [--json]"},
    {"check", "usage: qelmar app-update check [--json]"},
};

constexpr const char* kExitCodes =
    "Exit codes: 0 success; 1 a command, install or check failed; 2 usage error; "
    "130 interrupted (Ctrl-C, SIGTERM or SIGHUP cancel a running install first).";

struct Options {
  std::string command;
  std::string json_text;
  ListOptions list;
  InstallOptions install;
  InstallOptions update;
  std::string item_id;
  CleanOptions clean;
  IfHostRunning if_host_running = IfHostRunning::Default;
  bool json = false;
  bool automation = false;
  bool startup_trace = false;
  bool version = false;
  bool offline = false;
};

// An item ID given on the command line: an empty one is a usage error like a missing one.
CLI::Validator item_id_check() {
  return {[](const std::string& text) {
            return text.empty() ? std::string("an item ID must not be empty") : std::string();
          },
          "ID"};
}

// --if-host-running on a verb that changes installed content.
void add_host_policy(CLI::App& verb, IfHostRunning& policy) {
  static const std::map<std::string, IfHostRunning> kPolicies = {
      {"proceed", IfHostRunning::Proceed},
      {"wait", IfHostRunning::Wait},
      {"skip", IfHostRunning::Skip}};
  verb.add_option("--if-host-running", policy,
                  "When the item's host application runs: proceed (the change takes effect "
                  "after a restart), wait until it quits, or skip the item")
      ->transform(CLI::CheckedTransformer(kPolicies, CLI::ignore_case));
}

// Declares every verb; `chosen` learns which one ran through its callback.
void declare(CLI::App& app, Options& o, std::function<int(CliRun&)>& chosen) {
  app.description("Qelmar管理器: without a verb, opens the window.");
  app.footer(kExitCodes);
  // A plain flag, so that the whole command line is checked before the version is printed.
  app.add_flag("--version", o.version, "Print the version and exit");
  app.require_subcommand(0, 1);
#ifdef QELMAR_TEST_AUTOMATION
  app.add_flag("--automation", o.automation, "Open the window with WebKit automation allowed");
  app.add_flag("--startup-trace", o.startup_trace,
               "Open the window and print its start-up timing marks to standard error");
#endif

  auto* invoke = app.add_subcommand("invoke", "Run one command of the page's command table");
  invoke->add_option("command", o.command, "Command name, or a framework operation plugin:...")
      ->required();
  invoke->add_option("json", o.json_text, "Arguments object as JSON (default {})");
  invoke->callback([&o, &chosen, invoke] {
    chosen = [&o, invoke](CliRun& run) {
      auto json = invoke->get_option("json")->count() > 0 ? std::optional<std::string>(o.json_text)
                                                          : std::nullopt;
      return run_invoke(run, o.command, json);
    };
  });

  auto* list = app.add_subcommand("list", "List the catalog with installed versions and states");
  list->add_flag("--installed", o.list.installed, "Only installed items");
  list->add_flag("--available", o.list.available, "Only items that can be installed or updated");
  list->add_flag("--refresh", o.list.refresh, "Fetch the online catalogs even if cached");
  list->add_flag("--json", o.list.json, "One JSON array of rows");
  list->add_flag("--details", o.list.details, "Also print what each offered version changes");
  list->callback([&o, &chosen] { chosen = [&o](CliRun& run) { return run_list(run, o.list); }; });

  auto* install = app.add_subcommand("install", "Install catalog items, one after another");
  install->add_option("ids", o.install.ids, "Catalog item IDs")->required()->check(item_id_check());
  install->add_flag("--fail-fast", o.install.fail_fast, "Stop at the first failure");
  install->add_flag("--force", o.install.force, "Reinstall items already at the catalog version");
  install->add_flag("--refresh", o.install.refresh, "Fetch the online catalogs even if cached");
  install->add_flag("--json", o.install.json, "Print the events as `invoke start_install` does");
  add_host_policy(*install, o.install.if_host_running);
  install->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_install(run, o.install); }; });

  auto* update = app.add_subcommand("update", "Install newer versions of installed items");
  update->add_option("ids", o.update.ids, "Installed item IDs")->check(item_id_check());
  update->add_flag("--all", o.update.all, "Every installed item with a newer version");
  update->add_flag("--fail-fast", o.update.fail_fast, "Stop at the first failure");
  update->add_flag("--refresh", o.update.refresh, "Fetch the online catalogs even if cached");
  update->add_flag("--json", o.update.json, "Print the events as `invoke start_install` does");
  add_host_policy(*update, o.update.if_host_running);
  update->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_update(run, o.update); }; });

  auto* uninstall = app.add_subcommand("uninstall", "Remove an installed item");
  uninstall->add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
  uninstall->add_flag("--json", o.json, "Print the new workspace state");
  add_host_policy(*uninstall, o.if_host_running);
  uninstall->callback([&] {
    chosen = [&o](CliRun& run) { return run_uninstall(run, o.item_id, o.json, o.if_host_running); };
  });

  auto* restore = app.add_subcommand("restore", "Put the previous version of an item back");
  restore->add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
  restore->add_flag("--json", o.json, "Print the new workspace state");
  add_host_policy(*restore, o.if_host_running);
  restore->callback([&] {
    chosen = [&o](CliRun& run) { return run_restore(run, o.item_id, o.json, o.if_host_running); };
  });

  auto* clean = app.add_subcommand("clean", "Remove old backups and downloaded packages");
  clean->add_option("--keep-backups", o.clean.keep_backups, "Backups kept per item (default 1)");
  clean->add_flag("--keep-downloads", o.clean.keep_downloads, "Keep downloaded packages");
  clean->add_flag("--json", o.clean.json, "Print the command's result");
  clean->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_clean(run, o.clean); }; });

  auto* status = app.add_subcommand("status", "Show the data folders, installed items and tasks");
  status->add_flag("--json", o.json, "One JSON object");
  status->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_status(run, o.json); }; });

  auto* hosts = app.add_subcommand("hosts", "Show detected Photoshop and SketchUp installations");
  hosts->add_flag("--json", o.json, "One JSON object");
  hosts->callback([&o, &chosen] { chosen = [&o](CliRun& run) { return run_hosts(run, o.json); }; });

  auto* app_update = app.add_subcommand("app-update", "Update Qelmar管理器 itself");
  app_update->require_subcommand(1);
  auto* check = app_update->add_subcommand("check", "Ask for a newer version");
  check->add_flag("--json", o.json, "Print the update handle or null");
  check->callback(
      [&] { chosen = [&o](CliRun& run) { return run_app_update_check(run, o.json); }; });
  auto* apply = app_update->add_subcommand("install", "Download and install a newer version");
  apply->add_flag("--json", o.json, "Print the handle, the progress events and the result");
  apply->callback(
      [&] { chosen = [&o](CliRun& run) { return run_app_update_install(run, o.json); }; });

  declare_mirror_verbs(app, chosen);
  declare_offline_flag(app, o.offline);
}

// The usage line of the deepest verb that was recognised before the error.
const std::string& usage_for(const CLI::App& app) {
  const CLI::App* deepest = &app;
  std::string path;  // "mirrors add"
  for (;;) {
    auto selected = deepest->get_subcommands();
    if (selected.empty()) break;
    deepest = selected.front();
    path += (path.empty() ? "" : " ") + deepest->get_name();
  }
  if (auto own = mirror_usage_lines().find(path); own != mirror_usage_lines().end()) {
    return own->second;
  }
  auto it = usage_lines.find(deepest == &app ? std::string() : deepest->get_name());
  return it == usage_lines.end() ? usage_lines.at("") : it->second;
}

}  // namespace

CliOutcome run_cli(const CliEnvironment& environment, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err) {
  CLI::App app("", "qelmar");
  Options options;
  std::function<int(CliRun&)> chosen;
  declare(app, options, chosen);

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
  if (options.version) {
    out << version << '\n' << std::flush;
    return {};
  }
  if (options.offline) force_offline();
  if (!chosen) {
    return {.open_window = true,
            .automation = options.automation,
            .startup_trace = options.startup_trace};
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
