/*
 * Unpacks a package into the extraction folder, turns each top-level entry of its payload into one
 * planned move into the target folder, and lets the plan executor carry out the moves. Extraction,
 * name checks, the stop check and the manifest all come before the journal, and the journal before
 * the first move, so a refusal up to there leaves the installed entries as they were. `entries`,
 * `targets`, `sources` and the plan's moves share one index: entry i reaches target i through move
 * i, and moves without new content follow after the last entry.
 */
#include "core/install/rbz.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/error/stop.hpp"
#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/manifest.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"
#include "core/security/safe_join.hpp"
#include "core/security/zip_extract.hpp"

namespace qelmar {

namespace fs = std::filesystem;

Result<InstallReceipt> install_rbz_staged(const InstallRequest& request,
                                          const fs::path& staging_dir,
                                          const fs::path& extraction_dir, Stamp stamp) {
  const fs::path& target_dir = request.target_dir;
  const std::string stamp_name = stamp_text(stamp);

  FileDigests digests;
  if (auto extracted = extract_zip_safely_with_separator(request.package_path, extraction_dir, true,
                                                         {}, request.stop, &digests);
      !extracted)
    return fail(map_install_error(std::move(extracted.error()), target_dir));
  install_step_reached("extracted");
  // Flushed before the journal and the moves, because a rename puts an entry in place without
  // writing out its data.
  QELMAR_CHECK(activation::flush_staged(staging_dir));

  auto content = Installer::resolve_payload_dir(extraction_dir);
  if (!content) return fail(std::move(content.error()));

  std::vector<fs::path> entries;
  {
    std::error_code ec;
    // The error_code overloads do not throw; a failed step also ends the loop, so `ec` has to be
    // checked afterwards to tell a failure from the normal end.
    for (fs::directory_iterator it(*content, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    if (ec) return fail(io_error_at(ec, *content));
  }
  if (entries.empty()) return fail(CoreError::install_failed("RBZ package payload is empty"));
  // Directory iteration has no fixed order, and the index becomes part of the backup name. Sorted,
  // `b`, `B.rb` and `a` become `B.rb`, `a`, `b`, so the backup of `a` ends in `-1`.
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();  // byte order
  });
  // The last point at which a stop is taken: the entries below are activated all or none.
  if (auto go_on = stop_point(request.stop, "install"); !go_on) return fail(go_on.error());

  // Every target is known before the first change; the plan lists them all.
  std::vector<fs::path> targets;
  ActivationPlan plan{.staging_dir = staging_dir, .moves = {}};
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string name = entries[index].filename().native();
    if (is_work_name(name)) {
      return fail(CoreError::security_violation(
          std::string("package entry uses a name reserved for the installer: ") + name));
    }
    auto target = safe_join(target_dir, name);
    if (!target) return fail(std::move(target.error()));
    // Looked up while nothing has moved yet. A free target is never foreign; an occupied one is,
    // unless the item's previous version owns it.
    const bool taken = path_exists(*target);
    plan.moves.push_back({.target = *target,
                          .backup = target_dir / (work_name("rbz-backup", request.item.id) + "-" +
                                                  stamp_name + "-" + std::to_string(index)),
                          .receives_content = true,
                          .content = content_id(entries[index]),
                          .foreign = taken && !activation::owned_by_previous(request, *target)});
    targets.push_back(std::move(*target));
  }
  std::optional<FileManifest> files;
  if (request.files != nullptr) {
    std::vector<StagedContent> contents;
    for (std::size_t index = 0; index < entries.size(); ++index)
      contents.push_back({entries[index], targets[index].lexically_relative(target_dir)});
    auto listed = manifest_of_staged(target_dir, contents, digests);
    if (!listed) return fail(std::move(listed.error()));
    files = std::move(*listed);
  }
  std::vector<fs::path> sources = entries;
  for (auto& move : activation::stale_moves(request, targets, stamp)) {
    plan.moves.push_back(std::move(move));
    // A stale move brings no content, but its empty source keeps `sources` aligned with the plan's
    // moves.
    sources.emplace_back();
  }
  if (auto journaled = activation::write_journal(request, plan); !journaled)
    return fail(std::move(journaled.error()));

  QELMAR_CHECK(execute_plan(
      plan, sources,
      [&](const StepFailure& failed) {
        // `targets` covers the entries only. With 3 entries and 2 stale moves, failures 0 to 2
        // name their target, while 3 and 4 get the general error.
        if (failed.move >= entries.size()) return map_io_error(failed.code, target_dir);
        return map_activation_error(failed.code, target_dir,
                                    failed.backing_up ? "back up existing SketchUp plugin entry"
                                                      : "activate SketchUp plugin entry",
                                    targets[failed.move]);
      },
      target_dir));
  // Assigned only after the plan has succeeded, so a failed install does not hand out a manifest.
  if (request.files != nullptr) *request.files = std::move(files);
  return receipt_for(request.item, target_dir, std::move(targets), kept_backups(plan));
}

}  // namespace qelmar
