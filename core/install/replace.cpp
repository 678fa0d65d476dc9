/*
 * Puts new content in an occupied place and leaves the former content under the backup name. The
 * first route exchanges two names in one step; the fallback uses two renames, between which the
 * target name is briefly free. The failure's step tells the caller which half went wrong.
 */
#include "core/install/replace.hpp"

#include "core/install/fs_steps.hpp"
#include "core/install/step_hook.hpp"
#include "core/system/exchange.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

tl::unexpected<ReplaceFailure> failure(ReplaceFailure::Step step, std::error_code code) {
  return tl::unexpected(ReplaceFailure{step, code});
}

}  // namespace

tl::expected<void, ReplaceFailure> replace_keeping_backup(const fs::path& content,
                                                          const fs::path& target,
                                                          const fs::path& backup,
                                                          bool content_is_copy) {
  if (const auto ec = rename_path(content, backup))
    return failure(ReplaceFailure::Step::Backup, ec);
  install_step_reached("parked");
  // Before this, backup holds the new content and target the former; afterwards it is the other
  // way round, so no further step is needed.
  const auto swapped = file_system().exchange(backup, target);
  if (swapped) return {};

  // Take the new content back out of the backup name; should even that fail, a copy of the
  // package's content is removed.
  if (rename_path(backup, content) && content_is_copy) (void)remove_path(backup);
  // Only a missing exchange leads on to the renames; any other error ends here.
  if (!exchange_unsupported(swapped.error()))
    return failure(ReplaceFailure::Step::Activation, swapped.error().code());

  if (const auto ec = rename_path(target, backup)) return failure(ReplaceFailure::Step::Backup, ec);
  install_step_reached("backed-up");
  if (const auto ec = rename_path(content, target)) {
    // The target name is free at this point, so the former content is moved back before the
    // failure is reported.
    restore_backup_entries({BackupEntry{target, backup}});
    return failure(ReplaceFailure::Step::Activation, ec);
  }
  return {};
}

}  // namespace qelmar
