/*
 * Checks a journaled plan in two stages: first whose it is, then whether the paths it names,
 * gathered into one list, lie inside the roots. The answer is the first reason found, and an empty
 * one lets the caller go on.
 */
#include "core/manager/journal_paths.hpp"

#include "core/install/fs_steps.hpp"
#include "core/install/removal.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> outside(const std::vector<fs::path>& paths,
                                   const std::vector<fs::path>& roots) {
  if (auto refused = first_path_outside(paths, roots))
    return "path outside the install folders: " + path_text(*refused);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> activation_plan_refusal(const ActivationPlan& plan,
                                                   std::string_view item_id,
                                                   const std::vector<fs::path>& roots) {
  // Only the last part of the path is matched here; where the folder lies is left to the root
  // check below.
  const auto staging_of =
      work_folder_item(plan.staging_dir.filename().native(), work_name(kStagingWork));
  // A plan that brings no new content (an uninstall) has no staging folder.
  if (!plan.staging_dir.empty() && (!staging_of || *staging_of != item_id))
    return "not a staging folder of " + std::string(item_id) + ": " + path_text(plan.staging_dir);
  std::vector<fs::path> paths;
  // An uninstall's empty staging path names no place, so it is kept out of the root check.
  if (!plan.staging_dir.empty()) paths.push_back(plan.staging_dir);
  for (const auto& move : plan.moves) {
    paths.push_back(move.target);
    if (move.backup) paths.push_back(*move.backup);
  }
  return outside(paths, roots);
}

std::optional<std::string> restore_plan_refusal(const RestorePlan& plan, std::string_view item_id,
                                                const std::vector<fs::path>& roots) {
  if (plan.item_id != item_id) return "a restore plan of another item: " + plan.item_id;
  std::vector<fs::path> paths;
  for (const auto& step : plan.steps) {
    paths.push_back(step.original);
    // Either path may be absent: a step with both adds three paths to the check, one with neither
    // adds just its original.
    if (step.restore_from) paths.push_back(*step.restore_from);
    if (step.keep_as) paths.push_back(*step.keep_as);
  }
  return outside(paths, roots);
}

}  // namespace qelmar
