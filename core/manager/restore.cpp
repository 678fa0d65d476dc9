// RizovevManager::restore_previous: plan (or take up an interrupted plan), journal, run the moves
// through the executor, record.

#include "core/install/restore.hpp"

#include "core/manager/journal_paths.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"

namespace qelmar {

Result<InstalledRecord> RizovevManager::restore_previous(
    std::string_view item_id, const std::vector<std::filesystem::path>& roots) {
  auto record = store_.get_installed(item_id);
  QELMAR_CHECK(record);
  if (!record->has_value())
    return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  const InstalledRecord& current = **record;

  auto pending = load_pending_restore(store_, item_id);
  QELMAR_CHECK(pending);
  const bool resumed = *pending && (*pending)->base == current;
  RestorePlan plan;
  if (resumed) {
    plan = std::move((*pending)->plan);
  } else {
    QELMAR_TRY(plan, plan_restore(current, unique_stamp()));
  }
  // A plan read back from the journal, or made from the record: both come from the database.
  if (auto refused = restore_plan_refusal(plan, item_id, roots))
    return fail(CoreError::security_violation(*refused));
  if (!resumed) {
    if (auto saved = save_pending_restore(store_, {current, plan}); !saved)
      return fail(std::move(saved.error()));
  }

  // Success means the moves are on disk: only then is the restored record committed.
  QELMAR_CHECK(carry_out_restore(plan));
  InstalledRecord restored = restored_record(current, plan);
  QELMAR_CHECK(finish_restore(store_, restored));
  return restored;
}

}  // namespace qelmar
