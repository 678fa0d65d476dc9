#include "core/manager/restore_journal.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"

namespace qelmar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS restore_journal (item_id TEXT PRIMARY KEY, base TEXT NOT NULL, "
    "plan TEXT NOT NULL)";

#define QELMAR_JOURNAL_CHECK(expression)                   \
  do {                                                     \
    auto result_ = (expression);                           \
    if (!result_) return fail(std::move(result_).error()); \
  } while (false)

Result<void> ensure_table(StateStore& store) {
  return store.connection().execute_batch(std::string(kSchema));
}

ordered_json optional_text(const std::optional<std::filesystem::path>& path) {
  return path ? ordered_json(path->native()) : ordered_json(nullptr);
}

ordered_json optional_id(const std::optional<FileId>& id) {
  return id ? ordered_json::array({id->device, id->inode}) : ordered_json(nullptr);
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
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(**text));
}

Result<std::optional<FileId>> id_field(const JsonFields& fields, std::string_view key) {
  const json* value = fields.find(key);
  if (!value || value->is_null()) return std::optional<FileId>();
  if (!value->is_array() || value->size() != 2 || !(*value)[0].is_number_unsigned() ||
      !(*value)[1].is_number_unsigned())
    return fail(bad_plan(key));
  return std::optional<FileId>(
      FileId{(*value)[0].get<std::uint64_t>(), (*value)[1].get<std::uint64_t>()});
}

Result<Stamp> stamp_from_text(const std::string& text) {
  if (text.empty() || text.size() > 39) return fail(bad_plan("stamp"));
  Stamp value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(bad_plan("stamp"));
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

Result<RestorePlan> plan_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  if (!fields) return fail(std::move(fields).error());
  RestorePlan plan;
  auto item_id = fields->required_string("item_id");
  if (!item_id) return fail(std::move(item_id).error());
  plan.item_id = std::move(*item_id);
  auto stamp_text_value = fields->required_string("stamp");
  if (!stamp_text_value) return fail(std::move(stamp_text_value).error());
  auto stamp = stamp_from_text(*stamp_text_value);
  if (!stamp) return fail(std::move(stamp).error());
  plan.stamp = *stamp;
  const json* steps = fields->find("steps");
  if (!steps || !steps->is_array()) return fail(bad_plan("steps"));
  for (const json& element : *steps) {
    auto step_fields = JsonFields::of(element, "steps");
    if (!step_fields) return fail(std::move(step_fields).error());
    RestoreStep step;
    auto original = step_fields->required_string("original");
    if (!original) return fail(std::move(original).error());
    step.original = std::move(*original);
    auto from = path_field(*step_fields, "restore_from");
    if (!from) return fail(std::move(from).error());
    step.restore_from = std::move(*from);
    auto previous = id_field(*step_fields, "previous_id");
    if (!previous) return fail(std::move(previous).error());
    step.previous_id = *previous;
    auto keep = path_field(*step_fields, "keep_as");
    if (!keep) return fail(std::move(keep).error());
    step.keep_as = std::move(*keep);
    auto newer = id_field(*step_fields, "newer_id");
    if (!newer) return fail(std::move(newer).error());
    step.newer_id = *newer;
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
  if (!base_json) return fail(std::move(base_json).error());
  auto base = installed_record_from_json(*base_json);
  if (!base) return fail(std::move(base).error());
  auto plan_json = parse_strict_json(plan_text);
  if (!plan_json) return fail(std::move(plan_json).error());
  auto plan = plan_from_json(*plan_json);
  if (!plan) return fail(std::move(plan).error());
  return PendingRestore{std::move(*base), std::move(*plan)};
}

Result<std::vector<PendingRestore>> select_pending(StateStore& store, std::string_view item_id,
                                                   bool one_item) {
  QELMAR_JOURNAL_CHECK(ensure_table(store));
  auto statement = store.connection().prepare(
      one_item ? "SELECT base, plan FROM restore_journal WHERE item_id = ?1"
               : "SELECT base, plan FROM restore_journal ORDER BY item_id");
  if (!statement) return fail(std::move(statement).error());
  if (one_item) QELMAR_JOURNAL_CHECK(statement->bind(1, item_id));
  std::vector<PendingRestore> found;
  for (;;) {
    auto step = statement->step();
    if (!step) return fail(std::move(step).error());
    if (*step == sqlite::Step::Done) return found;
    auto pending = row_to_pending(*statement);
    if (!pending) return fail(std::move(pending).error());
    found.push_back(std::move(*pending));
  }
}

Result<void> delete_pending(StateStore& store, std::string_view item_id) {
  auto statement = store.connection().prepare("DELETE FROM restore_journal WHERE item_id = ?1");
  if (!statement) return fail(std::move(statement).error());
  QELMAR_JOURNAL_CHECK(statement->bind(1, item_id));
  return statement->run();
}

}  // namespace

Result<std::optional<PendingRestore>> load_pending_restore(StateStore& store,
                                                           std::string_view item_id) {
  auto found = select_pending(store, item_id, true);
  if (!found) return fail(std::move(found).error());
  if (found->empty()) return std::optional<PendingRestore>();
  return std::optional<PendingRestore>(std::move(found->front()));
}

Result<std::vector<PendingRestore>> list_pending_restores(StateStore& store) {
  return select_pending(store, {}, false);
}

Result<void> save_pending_restore(StateStore& store, const PendingRestore& pending) {
  QELMAR_JOURNAL_CHECK(ensure_table(store));
  auto base = dump_json(to_json(pending.base), JsonStyle::Compact);
  if (!base) return fail(std::move(base).error());
  auto plan = dump_json(plan_to_json(pending.plan), JsonStyle::Compact);
  if (!plan) return fail(std::move(plan).error());
  auto statement = store.connection().prepare(
      "INSERT INTO restore_journal (item_id, base, plan) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(item_id) DO UPDATE SET base = excluded.base, plan = excluded.plan");
  if (!statement) return fail(std::move(statement).error());
  QELMAR_JOURNAL_CHECK(statement->bind(1, std::string_view(pending.base.item_id)));
  QELMAR_JOURNAL_CHECK(statement->bind(2, std::string_view(*base)));
  QELMAR_JOURNAL_CHECK(statement->bind(3, std::string_view(*plan)));
  return statement->run();
}

Result<void> finish_restore(StateStore& store, const InstalledRecord& restored) {
  QELMAR_JOURNAL_CHECK(ensure_table(store));
  auto& db = store.connection();
  QELMAR_JOURNAL_CHECK(db.execute_batch("BEGIN IMMEDIATE"));
  auto written = store.record_install(restored);
  if (written) written = delete_pending(store, restored.item_id);
  if (!written) {
    (void)db.execute_batch("ROLLBACK");
    return written;
  }
  return db.execute_batch("COMMIT");
}

Result<RestoreAvailability> restore_availability(StateStore& store, const InstalledRecord& record) {
  auto pending = load_pending_restore(store, record.item_id);
  if (!pending) return fail(std::move(pending).error());
  if (*pending && (*pending)->base == record) return RestoreAvailability::Available;
  return restore_availability(record);
}

}  // namespace qelmar
