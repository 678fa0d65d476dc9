/*
 * Gathers the folders that installs can live in and hands them, with the workspace's paths, to the
 * core's recovery, whose failure it turns into a text. recover_and_report builds on that and
 * writes the rows set aside as lines for the user.
 */
#include "desktop/install/recovery.hpp"

#include <string>

#include "core/error/error.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/startup_trace.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

std::vector<std::filesystem::path> install_roots(const WorkspacePaths& paths) {
  std::vector<std::filesystem::path> roots{paths.asset_dir, paths.state_path.parent_path()};
  // A search that fails adds nothing.
  for (const HostSearch& search : host_searches()) {
    auto found = detect_host(search.host);
    if (!found) continue;
    // Nothing here removes duplicates: a folder found twice is listed twice.
    for (const auto& installation : *found) roots.push_back(installation.plugin_dir);
  }
  return roots;
}

TextResult<RecoveryReport> recover_interrupted_work(
    const std::optional<std::filesystem::path>& app_data_dir) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto roots = install_roots(*paths);
  startup_trace::mark("recovery: host discovery");
  // The qualified name reaches the core's function rather than this one of the same name.
  auto report = qelmar::recover_interrupted_work({.state_path = paths->state_path,
                                                  .downloads_dir = paths->downloads_dir,
                                                  .work_roots = std::move(roots)},
                                                 std::string(texts::kTaskInterrupted));
  startup_trace::mark("recovery: database open and settled");
  QELMAR_CHECK_WITH(report, error_text);
  return *report;
}

void recover_and_report(const std::optional<std::filesystem::path>& app_data_dir,
                        std::ostream& notices) {
  auto report = recover_interrupted_work(app_data_dir);
  // A failure writes nothing and is not passed on; a caller that needs the reason calls
  // recover_interrupted_work itself.
  if (!report) return;
  for (const auto& line : report->set_aside)
    notices << "qelmar: " << texts::kRecoveryRowSetAside << line << '\n';
  notices << std::flush;
}

}  // namespace qelmar::desktop
