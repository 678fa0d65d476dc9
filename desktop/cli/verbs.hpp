#pragma once
// The verbs of the command line, each a plain function of its options; the verb table
// (verb_table.cpp) maps the command line onto them. Each answers the process's exit code
// (exit_codes.hpp).

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cli/catalog_rows.hpp"
#include "desktop/cli/exit_codes.hpp"
#include "desktop/cli/session.hpp"

namespace qelmar::desktop::cli {

struct CliRun {
  Session& session;
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;  // standard output is a terminal: progress bars
  int columns = 80;       // its width
};

// qelmar invoke COMMAND [JSON]
int run_invoke(CliRun& run, const std::string& name, const std::optional<std::string>& json);

struct ListOptions {
  bool installed = false;
  bool available = false;
  bool json = false;
  bool refresh = false;
  bool details = false;  // the release notes under the table
};
int run_list(CliRun& run, const ListOptions& options);
// Every host's installations (its detect_<host> command), marking the one installs would use.
int run_hosts(CliRun& run, bool json);

// --if-host-running: what a change does while the host application it touches runs. Default:
// the verb's own choice (go on for a verb that names its items, skip for update --all).
enum class IfHostRunning { Default, Proceed, Wait, Skip };

struct InstallOptions {
  std::vector<std::string> ids;
  bool all = false;  // update: every installed item with a newer version
  bool json = false;
  bool fail_fast = false;
  bool refresh = false;
  bool force = false;  // install: also items already installed at the catalog's version
  IfHostRunning if_host_running = IfHostRunning::Default;
  unsigned jobs = 4;  // packages downloaded at once ahead of the installs
  // update --all: versions this machine first saw less than this many hours ago are left for
  // later (scheduled runs).
  unsigned cooldown_hours = 0;
};
int run_install(CliRun& run, const InstallOptions& options);
int run_update(CliRun& run, const InstallOptions& options);

int run_uninstall(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running);
int run_restore(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running);

struct CleanOptions {
  unsigned keep_backups = 1;
  bool keep_downloads = false;
  bool json = false;
};
int run_clean(CliRun& run, const CleanOptions& options);
// The data folders (the command workspace_paths), the installed items and the recent tasks.
int run_status(CliRun& run, bool json);

// qelmar sources add NAME URL --key KEY | list | remove NAME
struct SourceOptions {
  std::string name;
  std::string url;
  std::string key;
  bool json = false;
};
int run_sources_add(CliRun& run, const SourceOptions& options);
int run_sources_remove(CliRun& run, const SourceOptions& options);
int run_sources_list(CliRun& run, bool json);
// qelmar verify [ID... | --all] [--json]: one line per changed path ("S5ML" flags, "missing",
// "extra"); exit 0 when every file matches, kExitFilesChanged when something differs.
struct VerifyOptions {
  std::vector<std::string> ids;
  bool all = false;
  bool json = false;
};
int run_verify(CliRun& run, const VerifyOptions& options);
// qelmar repair ID [--json] [--if-host-running=…]: puts back the item's changed and missing
// files.
int run_repair(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running);

int run_app_update_check(CliRun& run, bool json);
int run_app_update_install(CliRun& run, bool json);

// Shared by the verbs: the refusal of an item that is not installed ("<id>：" in front).
inline constexpr std::string_view kNotInstalled = "尚未安装";
// A result as one compact JSON line.
std::string compact(const nlohmann::ordered_json& value);
// The assembled catalog judged against what is installed (bootstrap, then workspace_state);
// nothing after printing the error when either command fails.
std::optional<std::vector<CatalogRow>> load_catalog_rows(CliRun& run, bool refresh);

}  // namespace qelmar::desktop::cli
