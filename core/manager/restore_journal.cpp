#include "core/manager/restore_journal.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/error/error.hpp"
#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"
#include "core/state/sqlite.hpp"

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
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

Result<PendingRestore> row_to_pending(const sqlite::Statement& row) {
  std::string base_text, plan_text;
  QELMAR_TRY(base_text, row.text(0));
  QELMAR_TRY(plan_text, row.text(1));
  auto base_json = parse_strict_json(base_text);
  QELMAR_CHECK(base_json);
  auto base = installed_record_from_json(*base_json);
  QELMAR_CHECK(base);
  auto plan_json = parse_strict_json(plan_text);
  QELMAR_CHECK(plan_json);
  auto plan = plan_from_json(*plan_json);
  QELMAR_CHECK(plan);
  return PendingRestore{std::move(*base), std::move(*plan)};
}

constexpr std::string_view kTable = "restore_journal";

// Rows of the journal (of one item, or all by item id) with their rowids.
Result<sqlite::Statement> select_rows(StateStore& store, std::string_view item_id, bool one_item) {
  auto statement = store.connection().prepare(
      one_item ? "SELECT base, plan, rowid FROM restore_journal WHERE item_id = ?1"
               : "SELECT base, plan, rowid FROM restore_journal ORDER BY item_id");
  QELMAR_CHECK(statement);
  if (one_item) QELMAR_CHECK(statement->bind(1, item_id));
  return statement;
}

Result<void> delete_pending(StateStore& store, std::string_view item_id) {
  auto statement = store.connection().prepare("DELETE FROM restore_journal WHERE item_id = ?1");
  QELMAR_CHECK(statement);
  QELMAR_CHECK(statement->bind(1, item_id));
  return statement->run();
}

}  // namespace

Result<std::optional<PendingRestore>> load_pending_restore(StateStore& store,
                                                           std::string_view item_id) {
  QELMAR_LET(statement, select_rows(store, item_id, true));
  auto step = statement.step();
  QELMAR_CHECK(step);
  if (*step == sqlite::Step::Done) return std::optional<PendingRestore>();
  auto pending = row_to_pending(statement);
  QELMAR_CHECK(pending);
  return std::optional<PendingRestore>(std::move(*pending));
}

Result<PendingRestores> list_pending_restores(StateStore& store) {
  QELMAR_LET(statement, select_rows(store, {}, false));
  PendingRestores found;
  for (;;) {
    auto step = statement.step();
    QELMAR_CHECK(step);
    if (*step == sqlite::Step::Done) return found;
    auto rowid = statement.integer(2);
    QELMAR_CHECK(rowid);
    if (auto pending = row_to_pending(statement)) {
      found.readable.push_back({*rowid, std::move(*pending)});
    } else {
      found.unreadable.push_back({*rowid, pending.error().to_string()});
    }
  }
}

Result<void> set_aside_pending_restore(StateStore& store, std::int64_t rowid,
                                       std::string_view reason) {
  return set_aside_row(store.connection(), kTable, rowid, reason);
}

Result<void> save_pending_restore(StateStore& store, const PendingRestore& pending) {
  auto base = dump_json(to_json(pending.base), JsonStyle::Compact);
  QELMAR_CHECK(base);
  auto plan = dump_json(plan_to_json(pending.plan), JsonStyle::Compact);
  QELMAR_CHECK(plan);
  auto statement = store.connection().prepare(
      "INSERT INTO restore_journal (item_id, base, plan) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(item_id) DO UPDATE SET base = excluded.base, plan = excluded.plan");
  QELMAR_CHECK(statement);
  QELMAR_CHECK(statement->bind(1, std::string_view(pending.base.item_id)));
  QELMAR_CHECK(statement->bind(2, std::string_view(*base)));
  QELMAR_CHECK(statement->bind(3, std::string_view(*plan)));
  return statement->run();
}

Result<void> finish_restore(StateStore& store, const InstalledRecord& restored) {
  auto transaction = sqlite::Transaction::begin_immediate(store.connection());
  QELMAR_CHECK(transaction);
  QELMAR_CHECK(record_restored(store, restored));
  return transaction->commit();
}

Result<void> record_restored(StateStore& store, const InstalledRecord& restored) {
  QELMAR_CHECK(store.record_install(restored));
  // The files of the version that came back are those its own install recorded.
  QELMAR_CHECK(manifest_rows::swap(store.connection(), restored.item_id));
  return delete_pending(store, restored.item_id);
}

Result<RestoreAvailability> restore_availability(StateStore& store, const InstalledRecord& record) {
  auto pending = load_pending_restore(store, record.item_id);
  QELMAR_CHECK(pending);
  if (*pending && (*pending)->base == record) return RestoreAvailability::Available;
  return restore_availability(record);
}

}  // namespace qelmar
