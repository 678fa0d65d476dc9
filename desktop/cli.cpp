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

#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/fleet_verbs.hpp"
#include "desktop/cli/interrupt.hpp"
#include "desktop/cli/mirror_verbs.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"
#include "desktop/config.hpp"
#include "desktop/framework_plugins.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/updater/update_texts.hpp"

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
    {"verify", "usage: qelmar verify [ID... | --all] [--json]"},
    {"repair", "usage: qelmar repair ID [--json] [--if-host-running=proceed|wait|skip]"},
    {"hosts", "usage: qelmar hosts [--json]"},
    {"app-update", "usage: qelmar app-update check|install [--json]"},
    {"check", "usage: qelmar app-update check [--json]"},
    {"apply",
     "usage: qelmar apply [FILE] [--dry-run] [--check] [--locked] [--prune] [--json] [--jobs N] "
     "[--if-host-running=proceed|wait|skip]"},
    {"hold", "usage: qelmar hold ID [--version V] [--json]"},
    {"unhold", "usage: qelmar unhold ID [--json]"},
    {"schedule",
     "usage: qelmar schedule enable [--at HH:MM] [--cooldown-hours N] | disable | status [--json]"},
    {"enable", "usage: qelmar schedule enable [--at HH:MM] [--cooldown-hours N] [--json]"},
    {"sources", "usage: qelmar sources add NAME URL --key KEY | list | remove NAME [--json]"},
    {"add", "usage: qelmar sources add NAME URL --key KEY [--json]"},
    {"remove", "usage: qelmar sources remove NAME [--json]"},
};

constexpr const char* kExitCodes =
    "Exit codes: 0 success; 1 a command, install or check failed; 2 usage error; "
    "3 apply --check: the machine differs; 4 some items of a batch failed; "
    "5 verify found changed files; 130 interrupted (Ctrl-C, SIGTERM or SIGHUP cancel a running "
    "install first).";

struct Options {
  std::string command;
  std::string json_text;
  ListOptions list;
  InstallOptions install;
  InstallOptions update;
  std::string item_id;
  CleanOptions clean;
  SourceOptions source;
  VerifyOptions verify;
  IfHostRunning if_host_running = IfHostRunning::Default;
  bool json = false;
  bool automation = false;
  bool startup_trace = false;
  bool version = false;
  ApplyOptions apply;
  std::optional<std::string> hold_version;
  bool list_held = false;
  ScheduleOptions schedule;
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

// qelmar sources add | list | remove
void declare_sources(CLI::App& app, Options& o, std::function<int(CliRun&)>& chosen) {
  auto* sources = app.add_subcommand("sources", "Studio catalogs signed with their own keys");
  sources->require_subcommand(1);
  auto* add = sources->add_subcommand("add", "Add a studio catalog and the key that signs it");
  add->add_option("name", o.source.name, "Source name: letters, digits, - and _")->required();
  add->add_option("url", o.source.url, "https:// address of the catalog")->required();
  add->add_option("--key", o.source.key, "The minisign public key (RW...) that signs it");
  add->add_flag("--json", o.source.json, "Print the sources afterwards as JSON");
  add->callback([&] { chosen = [&o](CliRun& run) { return run_sources_add(run, o.source); }; });
  auto* list = sources->add_subcommand("list", "Show the studio catalogs");
  list->add_flag("--json", o.source.json, "One JSON array");
  list->callback(
      [&] { chosen = [&o](CliRun& run) { return run_sources_list(run, o.source.json); }; });
  auto* remove =
      sources->add_subcommand("remove", "Remove a studio catalog (installed items stay)");
  remove->add_option("name", o.source.name, "Source name")->required();
  remove->add_flag("--json", o.source.json, "Print the sources afterwards as JSON");
  remove->callback(
      [&] { chosen = [&o](CliRun& run) { return run_sources_remove(run, o.source); }; });
}

void declare_fleet(CLI::App& app, Options& o, std::function<int(CliRun&)>& chosen);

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
  list->add_flag("--held", o.list_held, "Only the held items and their versions");
  list->callback([&o, &chosen] {
    chosen = [&o](CliRun& run) {
      return o.list_held ? run_list_held(run, o.list.json) : run_list(run, o.list);
    };
  });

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
  update->add_option("--jobs", o.update.jobs, "Packages downloaded at once (default 4)")
      ->check(CLI::Range(1, 16));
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

  auto* verify = app.add_subcommand("verify", "Check installed files against what was installed");
  verify->add_option("ids", o.verify.ids, "Installed item IDs")->check(item_id_check());
  verify->add_flag("--all", o.verify.all, "Every installed item");
  verify->add_flag("--json", o.verify.json, "One JSON array, an object per item");
  verify->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_verify(run, o.verify); }; });

  auto* repair = app.add_subcommand("repair", "Put back an item's changed and missing files");
  repair->add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
  repair->add_flag("--json", o.json, "Print the command's result");
  add_host_policy(*repair, o.if_host_running);
  repair->callback([&o, &chosen] {
    chosen = [&o](CliRun& run) { return run_repair(run, o.item_id, o.json, o.if_host_running); };
  });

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
  apply->callback([&] {
    chosen = [&o](CliRun& run) {
      if (const auto& policy = managed_policy(run); policy && policy->disable_self_update == true) {
        run.err << updater::self_update_disabled_text << '\n' << std::flush;
        return kExitFailed;
      }
      return run_app_update_install(run, o.json);
    };
  });
  declare_sources(app, o, chosen);
  declare_fleet(app, o, chosen);
  declare_mirror_verbs(app, chosen);
  // Last: every verb declared above gets --offline.
  declare_offline_flag(app, o.offline);
}

// HH:MM, 00:00 to 23:59.
CLI::Validator time_of_day_check() {
  return {[](const std::string& text) {
            const bool shape = text.size() == 5 && text[2] == ':' &&
                               std::isdigit(static_cast<unsigned char>(text[0])) &&
                               std::isdigit(static_cast<unsigned char>(text[1])) &&
                               std::isdigit(static_cast<unsigned char>(text[3])) &&
                               std::isdigit(static_cast<unsigned char>(text[4]));
            if (shape && std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60) {
              return std::string();
            }
            return "not a time of day HH:MM: " + text;
          },
          "HH:MM"};
}

// apply, hold, unhold and schedule.
void declare_fleet(CLI::App& app, Options& o, std::function<int(CliRun&)>& chosen) {
  auto* apply = app.add_subcommand("apply", "Bring this machine to a desired-state file");
  apply->add_option("file", o.apply.file, "The desired-state file (default: the managed policy's)");
  apply->add_flag("--dry-run", o.apply.dry_run, "Print the plan and stop");
  apply->add_flag("--check", o.apply.check,
                  "Change nothing; exit 3 when the machine differs from the file");
  apply->add_flag("--locked", o.apply.locked, "Install exactly what qelmar.lock.json names");
  apply->add_flag("--prune", o.apply.prune, "Uninstall installed items the file does not name");
  apply->add_flag("--json", o.apply.json, "The plan, the events and the summary as JSON lines");
  apply->add_flag("--refresh", o.apply.refresh, "Fetch the online catalogs even if cached");
  apply->add_option("--jobs", o.apply.jobs, "Packages downloaded at once (default 4)")
      ->check(CLI::Range(1, 16));
  add_host_policy(*apply, o.apply.if_host_running);
  apply->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_apply(run, o.apply); }; });

  auto* hold = app.add_subcommand("hold", "Keep an item at its version during updates");
  hold->add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
  hold->add_option("--version", o.hold_version, "The version to keep (default: the installed one)");
  hold->add_flag("--json", o.json, "Print the holds");
  hold->callback([&o, &chosen] {
    chosen = [&o](CliRun& run) { return run_hold(run, o.item_id, o.hold_version, o.json); };
  });
  auto* unhold = app.add_subcommand("unhold", "Let updates reach a held item again");
  unhold->add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
  unhold->add_flag("--json", o.json, "Print the holds");
  unhold->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_unhold(run, o.item_id, o.json); }; });

  auto* schedule = app.add_subcommand("schedule", "Run apply or update --all once a day");
  schedule->require_subcommand(1);
  auto* enable = schedule->add_subcommand("enable", "Install the per-user agent or timer");
  enable->add_option("--at", o.schedule.at, "Time of day, HH:MM (default 03:00)")
      ->check(time_of_day_check());
  enable
      ->add_option("--cooldown-hours", o.schedule.cooldown_hours,
                   "Hours a release waits before it is installed")
      ->check(CLI::Range(0, 24 * 365));
  enable->add_flag("--json", o.schedule.json, "One JSON object");
  enable->callback([&o, &chosen] {
    chosen = [&o](CliRun& run) { return run_schedule_enable(run, o.schedule); };
  });
  auto* disable = schedule->add_subcommand("disable", "Remove the agent or timer");
  disable->add_flag("--json", o.json, "One JSON object");
  disable->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_schedule_disable(run, o.json); }; });
  auto* status = schedule->add_subcommand("status", "Whether it is enabled, and the past runs");
  status->add_flag("--json", o.json, "One JSON object");
  status->callback(
      [&o, &chosen] { chosen = [&o](CliRun& run) { return run_schedule_status(run, o.json); }; });
  auto* scheduled = schedule->add_subcommand("run", "One scheduled run (what the timer starts)");
  scheduled->add_option("--cooldown-hours", o.schedule.cooldown_hours, "Hours")
      ->check(CLI::Range(0, 24 * 365));
  scheduled->callback([&o, &chosen] {
    chosen = [&o](CliRun& run) { return run_schedule_run(run, o.schedule.cooldown_hours); };
  });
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
