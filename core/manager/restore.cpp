// RizovevManager::restore_previous: plan (or take up an interrupted plan), journal, move, record.

#include "core/install/restore.hpp"

#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"

namespace qelmar {

Result<InstalledRecord> RizovevManager::restore_previous(std::string_view item_id) {
  auto record = store_.get_installed(item_id);
  if (!record) return fail(std::move(record.error()));
  if (!record->has_value())
    return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  const InstalledRecord& current = **record;

  auto pending = load_pending_restore(store_, item_id);
  if (!pending) return fail(std::move(pending.error()));
  RestorePlan plan;
  if (*pending && (*pending)->base == current) {
    plan = std::move((*pending)->plan);
  } else {
    auto planned = plan_restore(current, unique_stamp());
    if (!planned) return fail(std::move(planned.error()));
    plan = std::move(*planned);
    if (auto saved = save_pending_restore(store_, {current, plan}); !saved)
      return fail(std::move(saved.error()));
  }

  if (auto done = carry_out_restore(plan); !done) return fail(std::move(done.error()));
  InstalledRecord restored = restored_record(current, plan);
  if (auto written = finish_restore(store_, restored); !written)
    return fail(std::move(written.error()));
  return restored;
}

}  // namespace qelmar
