/*
 * Turns a restore in progress into two JSON texts, the base record and the plan, and back, and
 * keeps them as a journal row. The row is saved before the first move and dropped in the
 * transaction that writes the restored record. A plan read back has its fields and steps checked
 * first, and a pending restore is taken up only while its base equals the item's current record.
 */
#include "core/manager/restore_journal.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/error/error.hpp"
#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"
#include "core/state/restore_rows.hpp"

namespace qelmar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::filesystem::path>& path) {
  return path ? ordered_json(path->native()) : ordered_json(nullptr);
}

ordered_json optional_id(const std::optional<ContentId>& id) {
  return id ? content_id_to_json(*id) : ordered_json(nullptr);
}

// The keys must stay those plan_from_json asks for, since a row can be read by a later process. An
// absent path or id is written as null: a step with only keep_as has restore_from and previous_id
// null.
ordered_json plan_to_json(const RestorePlan& plan) {
  ordered_json steps = ordered_json::array();
  for (const auto& step : plan.steps) {
    ordered_json out = ordered_json::object();
    out["original"] = step.original.native();
    out["restore_from"] = optional_text(step.restore_from);
    out["previous_id"] = optional_id(step.previous_id);
    out["keep_as"] = optional_text(step.keep_as);
    out["newer_id"] = optional_id(step.newer_id);
    steps.push_back(std::move(out));
  }
  ordered_json out = ordered_json::object();
  out["item_id"] = plan.item_id;
  out["stamp"] = stamp_text(plan.stamp);
  out["steps"] = std::move(steps);
  return out;
}

CoreError bad_plan(std::string_view what) {
  return CoreError::json("restore journal: invalid " + std::string(what));
}

Result<std::optional<std::filesystem::path>> path_field(const JsonFields& fields,
                                                        std::string_view key) {
  auto text = fields.optional_string(key);
  QELMAR_CHECK(text);
  if (!*text) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(**text));
}

// Rows written before identities had one stored shape hold [device, inode]; both read.
Result<std::optional<ContentId>> id_field(const JsonFields& fields, std::string_view key) {
  const json* value = fields.find(key);
  // A missing key and a null both mean no identity. A value that is there but does not convert
  // fails the whole plan, so it cannot pass for an absent one.
  if (!value || value->is_null()) return std::optional<ContentId>();
  auto id = content_id_from_json(*value);
  if (!id) return fail(bad_plan(key));
  return id;
}

Result<Stamp> stamp_from_text(const std::string& text) {
  const auto stamp = parse_stamp(text);
  if (!stamp) return fail(bad_plan("stamp"));
  return *stamp;
}

Result<RestorePlan> plan_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  QELMAR_CHECK(fields);
  RestorePlan plan;
  QELMAR_TRY(plan.item_id, fields->required_string("item_id"));
  auto stamp_text_value = fields->required_string("stamp");
  QELMAR_CHECK(stamp_text_value);
  QELMAR_TRY(plan.stamp, stamp_from_text(*stamp_text_value));
  const json* steps = fields->find("steps");
  if (!steps || !steps->is_array()) return fail(bad_plan("steps"));
  for (const json& element : *steps) {
    auto step_fields = JsonFields::of(element, "steps");
    QELMAR_CHECK(step_fields);
    RestoreStep step;
    QELMAR_TRY(step.original, step_fields->required_string("original"));
    auto from = path_field(*step_fields, "restore_from");
    QELMAR_CHECK(from);
    step.restore_from = std::move(*from);
    QELMAR_TRY(step.previous_id, id_field(*step_fields, "previous_id"));
    QELMAR_TRY(step.keep_as, path_field(*step_fields, "keep_as"));
    QELMAR_TRY(step.newer_id, id_field(*step_fields, "newer_id"));
    // A step moves content from somewhere to somewhere.
    if ((step.restore_from && !step.previous_id) || (step.keep_as && !step.newer_id) ||
        (!step.restore_from && !step.keep_as))
      return fail(bad_plan("step"));
    // Each path the step gives has its identity by now: a restore_from with a null previous_id was
    // refused above.
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

Result<PendingRestore> pending_from_text(const RestoreRowText& text) {
  QELMAR_LET(base_json, parse_strict_json(text.base));
  QELMAR_LET(base, installed_record_from_json(base_json));
  QELMAR_LET(plan_json, parse_strict_json(text.plan));
  QELMAR_LET(plan, plan_from_json(plan_json));
  return PendingRestore{std::move(base), std::move(plan)};
}

Result<PendingRestore> pending_from_row(const RestoreRow& row) {
  // The text is itself a Result, so a row that could not be read brings its own error this far.
  QELMAR_CHECK(row.text);
  return pending_from_text(*row.text);
}

}  // namespace

Result<std::optional<PendingRestore>> load_pending_restore(StateStore& store,
                                                           std::string_view item_id) {
  QELMAR_LET(rows, read_restore_rows(store, item_id));
  if (rows.empty()) return std::optional<PendingRestore>();
  // A row that does not convert is an error here, not an empty result: restore_previous then stops
  // instead of saving a new plan over it.
  QELMAR_LET(pending, pending_from_row(rows.front()));
  return std::optional<PendingRestore>(std::move(pending));
}

Result<PendingRestores> list_pending_restores(StateStore& store) {
  QELMAR_LET(rows, read_restore_rows(store, std::nullopt));
  PendingRestores found;
  for (const auto& row : rows) {
    // A bad row does not end the loop. Of three rows where the second has an invalid stamp, two
    // land in readable and one in unreadable, each with its rowid.
    if (auto pending = pending_from_row(row)) {
      found.readable.push_back({row.rowid, std::move(*pending)});
    } else {
      found.unreadable.push_back({row.rowid, pending.error().to_string()});
    }
  }
  return found;
}

Result<void> set_aside_pending_restore(StateStore& store, std::int64_t rowid,
                                       std::string_view reason) {
  return set_aside_restore_row(store, rowid, reason);
}

Result<void> save_pending_restore(StateStore& store, const PendingRestore& pending) {
  // Both texts are made before the row is written, so a failure in either leaves the journal as it
  // was.
  QELMAR_LET(base, dump_json(to_json(pending.base), JsonStyle::Compact));
  QELMAR_LET(plan, dump_json(plan_to_json(pending.plan), JsonStyle::Compact));
  return write_restore_row(store, pending.base.item_id, base, plan);
}

Result<void> finish_restore(StateStore& store, const InstalledRecord& restored) {
  QELMAR_LET(transaction, store.begin_transaction());
  QELMAR_CHECK(record_restored(store, restored));
  return transaction.commit();
}

// The three writes must land together, hence the caller's transaction. If the record were written
// but the row stayed, the row's base would no longer match the record.
Result<void> record_restored(StateStore& store, const InstalledRecord& restored) {
  QELMAR_CHECK(store.record_install(restored));
  // The files of the version that came back are those its own install recorded.
  QELMAR_CHECK(manifest_rows::swap(store, restored.item_id));
  return delete_restore_row(store, restored.item_id);
}

Result<RestoreAvailability> restore_availability(StateStore& store, const InstalledRecord& record) {
  auto pending = load_pending_restore(store, record.item_id);
  QELMAR_CHECK(pending);
  // The whole record is compared, not just the item id: a row whose base is version 1.0 does not
  // count once 2.0 is recorded, and the record alone then decides.
  if (*pending && (*pending)->base == record) return RestoreAvailability::Available;
  return restore_availability(record);
}

}  // namespace qelmar
