#pragma once
// Installing several catalog rows one after another through start_install, each followed to its
// end, with what happened to each item (shared by update and apply).

#include <string>
#include <vector>

#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

// What an update did, item by item: its last line with --json.
struct UpdateSummary {
  std::vector<std::string> updated;
  std::vector<std::string> up_to_date;
  std::vector<std::string> failed;
  std::vector<std::string> skipped_host_running;  // left out because their host runs
  std::vector<std::string> held;                  // left at their version by a hold
  std::vector<std::string> blocked;               // left as they are by the administrator
  std::vector<std::string> cooldown;              // their new version is too young yet
};

class PackageFeed;

// Installs `rows` in order; `failed` counts those that did not complete (before any of them).
// `summary`, when given, learns which completed and which did not. With a `feed`, each install
// starts once its package has landed. kExitOk, kExitFailed or kExitInterrupted.
int install_rows(CliRun& run, const std::vector<const CatalogRow*>& rows,
                 const InstallOptions& options, bool failed, UpdateSummary* summary = nullptr,
                 PackageFeed* feed = nullptr);

}  // namespace qelmar::desktop::cli
