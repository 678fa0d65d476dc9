#pragma once
// Restores in progress, kept in the state database (table restore_journal, see state_store.cpp)
// from before the first move until the restored record is written, so that a restore that was
// interrupted can be finished by the next one, or by the recovery at the next start.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/restore.hpp"
#include "core/state/set_aside.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct PendingRestore {
  InstalledRecord base;  // the record the plan was made from
  RestorePlan plan;

  bool operator==(const PendingRestore&) const = default;
};

// A row of the journal with what it holds.
struct JournaledRestore {
  std::int64_t rowid = 0;
  PendingRestore pending;
};

// Every row of the journal: those that read, by item id, and those that do not convert.
struct PendingRestores {
  std::vector<JournaledRestore> readable;
  std::vector<RefusedRow> unreadable;
};

// Nothing when the item has no restore in progress.
Result<std::optional<PendingRestore>> load_pending_restore(StateStore& store,
                                                           std::string_view item_id);
// Every restore in progress; a row that does not convert is listed apart, not failed.
Result<PendingRestores> list_pending_restores(StateStore& store);
// Moves a row out of the journal, kept for diagnosis (see set_aside.hpp).
Result<void> set_aside_pending_restore(StateStore& store, std::int64_t rowid,
                                       std::string_view reason);
// Insert, or replace the item's earlier one.
Result<void> save_pending_restore(StateStore& store, const PendingRestore& pending);
// Writes the restored record and drops the item's pending restore in one transaction.
Result<void> finish_restore(StateStore& store, const InstalledRecord& restored);
// The same inside a transaction the caller holds.
Result<void> record_restored(StateStore& store, const InstalledRecord& restored);

// What a restore of `record` would meet now: Available as well when a restore of exactly this
// record was interrupted (it is finished then), otherwise restore_availability.
Result<RestoreAvailability> restore_availability(StateStore& store, const InstalledRecord& record);

}  // namespace qelmar
