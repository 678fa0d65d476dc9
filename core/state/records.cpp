/*
 * Turns records into JSON and back, with two treatments of paths. The to_json functions replace
 * invalid UTF-8, so a path cannot make them fail; the column writers refuse it, because their text
 * is later read back as real paths. Reading goes through shared helpers that check types and pass
 * the first failure up, so a caller gets a complete value or an error, not a half-filled one.
 */
#include "core/state/records.hpp"

#include <nlohmann/json.hpp>

#include "core/error/error.hpp"
#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"
#include "core/model/unicode.hpp"

namespace qelmar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// A path as a JSON string for a stored list: refused unless it is valid UTF-8.
Result<std::string> strict_path_text(const std::filesystem::path& path) {
  // Binding native() to a std::string works where paths are byte strings, as on macOS and Linux.
  // Nothing is converted, so the bytes checked are the bytes stored.
  const std::string& native = path.native();
  if (!unicode::is_valid_utf8(native)) return fail(CoreError::json(std::string(kInvalidUtf8Path)));
  return native;
}

// Both column writers end here, so the two columns share one JSON style.
Result<std::string> dump_column(const ordered_json& value) {
  return dump_json(value, JsonStyle::Compact);
}

// Returns the error of the lookup unchanged, or the string as a path. The path is not checked any
// further, for instance for being absolute or existing.
Result<std::filesystem::path> path_member(const JsonFields& fields, std::string_view key) {
  auto text = fields.required_string(key);
  QELMAR_CHECK(text);
  return std::filesystem::path(std::move(*text));
}

// `where` names the list in error messages: for [1] under "installed_paths" the text starts with
// "installed_paths: invalid type". One wrong element rejects the whole list, while an empty array
// is accepted and gives an empty list.
Result<std::vector<std::filesystem::path>> read_path_list(const json& value,
                                                          const std::string& where) {
  if (!value.is_array()) {
    return fail(CoreError::json(where + ": invalid type: " + describe_json_type(value) +
                                ", expected an array of strings"));
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_string()) {
      return fail(CoreError::json(where + ": invalid type: " + describe_json_type(element) +
                                  ", expected a string"));
    }
    // get_ref avoids a copy of the string, and would throw on another type, which the test above
    // rules out.
    paths.emplace_back(element.get_ref<const std::string&>());
  }
  return paths;
}

// Unlike read_path_list, each element is an object, so its fields are read by key.
Result<std::vector<BackupEntry>> read_entry_list(const json& value, const std::string& where) {
  if (!value.is_array()) {
    return fail(CoreError::json(where + ": invalid type: " + describe_json_type(value) +
                                ", expected an array of backup entries"));
  }
  std::vector<BackupEntry> entries;
  entries.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The label carries the position, as in "backup_entries[2]", so that an error points at the
    // element.
    auto fields = JsonFields::of(value[i], where + "[" + std::to_string(i) + "]");
    QELMAR_CHECK(fields);
    auto original = path_member(*fields, "original_path");
    QELMAR_CHECK(original);
    auto backup = path_member(*fields, "backup_path");
    QELMAR_CHECK(backup);
    // The key may be missing: such an entry counts as not foreign, meaning that an installed
    // record owned the content.
    auto foreign = fields->bool_or("foreign", false);
    QELMAR_CHECK(foreign);
    entries.push_back({std::move(*original), std::move(*backup), *foreign});
  }
  return entries;
}

// An empty list gives [], not null, because the value starts as an array.
ordered_json lossy_path_list(const std::vector<std::filesystem::path>& paths) {
  ordered_json out = ordered_json::array();
  for (const auto& path : paths) out.push_back(path_to_lossy_utf8(path));
  return out;
}

}  // namespace

std::string path_to_lossy_utf8(const std::filesystem::path& path) {
  return unicode::to_lossy_utf8(path.native());
}

// The keys must stay the same as those backup_entry_from_json and read_entry_list look up.
ordered_json to_json(const BackupEntry& entry) {
  ordered_json out = ordered_json::object();
  out["original_path"] = path_to_lossy_utf8(entry.original_path);
  out["backup_path"] = path_to_lossy_utf8(entry.backup_path);
  out["foreign"] = entry.foreign;
  return out;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output. A new field has to be added in installed_record_from_json as well if it is to
// survive a round trip.
ordered_json to_json(const InstalledRecord& record) {
  ordered_json out = ordered_json::object();
  out["item_id"] = record.item_id;
  out["kind"] = to_string(record.kind);
  out["version"] = record.version;
  out["target_path"] = path_to_lossy_utf8(record.target_path);
  // Wrapping the text in ordered_json makes JSON the common type of both branches, so that nullptr
  // becomes a JSON null.
  out["backup_path"] =
      record.backup_path ? ordered_json(path_to_lossy_utf8(*record.backup_path)) : nullptr;
  out["installed_paths"] = lossy_path_list(record.installed_paths);
  ordered_json entries = ordered_json::array();
  for (const auto& entry : record.backup_entries) entries.push_back(to_json(entry));
  out["backup_entries"] = std::move(entries);
  out["installed_at_epoch"] = record.installed_at_epoch;
  out["previous_version"] =
      record.previous_version ? ordered_json(*record.previous_version) : nullptr;
  return out;
}

// error and mirror are written as null when absent, so every task has the same set of keys.
ordered_json to_json(const DownloadTaskRecord& record) {
  ordered_json out = ordered_json::object();
  out["task_id"] = record.task_id;
  out["item_id"] = record.item_id;
  out["status"] = record.status;
  out["downloaded_bytes"] = record.downloaded_bytes;
  out["total_bytes"] = record.total_bytes;
  out["error"] = record.error ? ordered_json(*record.error) : nullptr;
  out["updated_at_epoch"] = record.updated_at_epoch;
  out["mirror"] = record.mirror ? ordered_json(*record.mirror) : nullptr;
  return out;
}

// Reads the same fields as one element of read_entry_list, but without a position in the label,
// since the value stands alone. A change to the fields of an entry belongs in both.
Result<BackupEntry> backup_entry_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  QELMAR_CHECK(fields);
  auto original = path_member(*fields, "original_path");
  QELMAR_CHECK(original);
  auto backup = path_member(*fields, "backup_path");
  QELMAR_CHECK(backup);
  auto foreign = fields->bool_or("foreign", false);
  QELMAR_CHECK(foreign);
  return BackupEntry{std::move(*original), std::move(*backup), *foreign};
}

// Fields are read one by one into a local record, and the first failure returns at once, so the
// caller does not see the fields read before it.
Result<InstalledRecord> installed_record_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  QELMAR_CHECK(fields);
  const JsonFields& f = *fields;
  InstalledRecord record;
  QELMAR_TRY(record.item_id, f.required_string("item_id"));
  QELMAR_TRY(record.kind, f.enumeration<PackageKind>("kind", std::nullopt, parse_package_kind,
                                                     "`plugin`, `asset`"));
  QELMAR_TRY(record.version, f.required_string("version"));
  QELMAR_TRY(record.target_path, path_member(f, "target_path"));
  auto backup = f.optional_string("backup_path");
  QELMAR_CHECK(backup);
  // The Result was checked above; this tests the optional inside it, hence the double dereference.
  // Without a value, backup_path stays empty.
  if (*backup) record.backup_path = std::filesystem::path(std::move(**backup));

  // Both lists are fetched as raw JSON because their readers take a value and check its type
  // themselves. A missing key is an error, whereas [] is a valid list with no entries.
  const json* paths = f.find("installed_paths");
  if (!paths) return fail(f.missing("installed_paths"));
  QELMAR_TRY(record.installed_paths, read_path_list(*paths, "installed_paths"));
  const json* entries = f.find("backup_entries");
  if (!entries) return fail(f.missing("backup_entries"));
  QELMAR_TRY(record.backup_entries, read_entry_list(*entries, "backup_entries"));

  QELMAR_TRY(record.installed_at_epoch, f.required_unsigned<std::uint64_t>("installed_at_epoch"));
  QELMAR_TRY(record.previous_version, f.optional_string("previous_version"));
  return record;
}

// The first path that is not valid UTF-8 fails the call, so a shortened list cannot reach the
// column.
Result<std::string> installed_paths_to_column(const std::vector<std::filesystem::path>& paths) {
  ordered_json out = ordered_json::array();
  for (const auto& path : paths) {
    auto text = strict_path_text(path);
    QELMAR_CHECK(text);
    out.push_back(std::move(*text));
  }
  return dump_column(out);
}

// Builds its objects by hand instead of calling to_json, which would replace invalid bytes and so
// store a path naming a different file. The keys must match those that read_entry_list looks up.
Result<std::string> backup_entries_to_column(const std::vector<BackupEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : entries) {
    auto original = strict_path_text(entry.original_path);
    QELMAR_CHECK(original);
    auto backup = strict_path_text(entry.backup_path);
    QELMAR_CHECK(backup);
    ordered_json object = ordered_json::object();
    object["original_path"] = std::move(*original);
    object["backup_path"] = std::move(*backup);
    object["foreign"] = entry.foreign;
    out.push_back(std::move(object));
  }
  return dump_column(out);
}

// Text that does not parse fails here; JSON of the wrong shape fails in read_path_list, under the
// column's name.
Result<std::vector<std::filesystem::path>> installed_paths_from_column(std::string_view text) {
  auto value = parse_strict_json(text);
  QELMAR_CHECK(value);
  return read_path_list(*value, "installed_paths");
}

Result<std::vector<BackupEntry>> backup_entries_from_column(std::string_view text) {
  auto value = parse_strict_json(text);
  QELMAR_CHECK(value);
  return read_entry_list(*value, "backup_entries");
}

}  // namespace qelmar
