#include "core/state/records.hpp"

#include <nlohmann/json.hpp>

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
  const std::string& native = path.native();
  if (!unicode::is_valid_utf8(native)) return fail(CoreError::json(std::string(kInvalidUtf8Path)));
  return native;
}

Result<std::string> dump_column(const ordered_json& value) {
  return dump_json(value, JsonStyle::Compact);
}

Result<std::filesystem::path> path_member(const JsonFields& fields, std::string_view key) {
  auto text = fields.required_string(key);
  if (!text) return fail(std::move(text).error());
  return std::filesystem::path(std::move(*text));
}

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
    paths.emplace_back(element.get_ref<const std::string&>());
  }
  return paths;
}

Result<std::vector<BackupEntry>> read_entry_list(const json& value, const std::string& where) {
  if (!value.is_array()) {
    return fail(CoreError::json(where + ": invalid type: " + describe_json_type(value) +
                                ", expected an array of backup entries"));
  }
  std::vector<BackupEntry> entries;
  entries.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto fields = JsonFields::of(value[i], where + "[" + std::to_string(i) + "]");
    if (!fields) return fail(std::move(fields).error());
    auto original = path_member(*fields, "original_path");
    if (!original) return fail(std::move(original).error());
    auto backup = path_member(*fields, "backup_path");
    if (!backup) return fail(std::move(backup).error());
    auto foreign = fields->bool_or("foreign", false);
    if (!foreign) return fail(std::move(foreign).error());
    entries.push_back({std::move(*original), std::move(*backup), *foreign});
  }
  return entries;
}

ordered_json lossy_path_list(const std::vector<std::filesystem::path>& paths) {
  ordered_json out = ordered_json::array();
  for (const auto& path : paths) out.push_back(path_to_lossy_utf8(path));
  return out;
}

}  // namespace

std::string path_to_lossy_utf8(const std::filesystem::path& path) {
  return unicode::to_lossy_utf8(path.native());
}

ordered_json to_json(const BackupEntry& entry) {
  ordered_json out = ordered_json::object();
  out["original_path"] = path_to_lossy_utf8(entry.original_path);
  out["backup_path"] = path_to_lossy_utf8(entry.backup_path);
  out["foreign"] = entry.foreign;
  return out;
}

ordered_json to_json(const InstalledRecord& record) {
  ordered_json out = ordered_json::object();
  out["item_id"] = record.item_id;
  out["kind"] = to_string(record.kind);
  out["version"] = record.version;
  out["target_path"] = path_to_lossy_utf8(record.target_path);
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

ordered_json to_json(const DownloadTaskRecord& record) {
  ordered_json out = ordered_json::object();
  out["task_id"] = record.task_id;
  out["item_id"] = record.item_id;
  out["status"] = record.status;
  out["downloaded_bytes"] = record.downloaded_bytes;
  out["total_bytes"] = record.total_bytes;
  out["error"] = record.error ? ordered_json(*record.error) : nullptr;
  out["updated_at_epoch"] = record.updated_at_epoch;
  return out;
}

Result<BackupEntry> backup_entry_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  if (!fields) return fail(std::move(fields).error());
  auto original = path_member(*fields, "original_path");
  if (!original) return fail(std::move(original).error());
  auto backup = path_member(*fields, "backup_path");
  if (!backup) return fail(std::move(backup).error());
  auto foreign = fields->bool_or("foreign", false);
  if (!foreign) return fail(std::move(foreign).error());
  return BackupEntry{std::move(*original), std::move(*backup), *foreign};
}

Result<InstalledRecord> installed_record_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  if (!fields) return fail(std::move(fields).error());
  const JsonFields& f = *fields;
  InstalledRecord record;
  auto item_id = f.required_string("item_id");
  if (!item_id) return fail(std::move(item_id).error());
  record.item_id = std::move(*item_id);
  auto kind =
      f.enumeration<PackageKind>("kind", std::nullopt, parse_package_kind, "`plugin`, `asset`");
  if (!kind) return fail(std::move(kind).error());
  record.kind = *kind;
  auto version = f.required_string("version");
  if (!version) return fail(std::move(version).error());
  record.version = std::move(*version);
  auto target = path_member(f, "target_path");
  if (!target) return fail(std::move(target).error());
  record.target_path = std::move(*target);
  auto backup = f.optional_string("backup_path");
  if (!backup) return fail(std::move(backup).error());
  if (*backup) record.backup_path = std::filesystem::path(std::move(**backup));

  const json* paths = f.find("installed_paths");
  if (!paths) return fail(f.missing("installed_paths"));
  auto path_list = read_path_list(*paths, "installed_paths");
  if (!path_list) return fail(std::move(path_list).error());
  record.installed_paths = std::move(*path_list);
  const json* entries = f.find("backup_entries");
  if (!entries) return fail(f.missing("backup_entries"));
  auto entry_list = read_entry_list(*entries, "backup_entries");
  if (!entry_list) return fail(std::move(entry_list).error());
  record.backup_entries = std::move(*entry_list);

  auto installed_at = f.required_unsigned<std::uint64_t>("installed_at_epoch");
  if (!installed_at) return fail(std::move(installed_at).error());
  record.installed_at_epoch = *installed_at;
  auto previous = f.optional_string("previous_version");
  if (!previous) return fail(std::move(previous).error());
  record.previous_version = std::move(*previous);
  return record;
}

Result<DownloadTaskRecord> download_task_record_from_json(const json& value) {
  auto fields = JsonFields::of(value);
  if (!fields) return fail(std::move(fields).error());
  const JsonFields& f = *fields;
  DownloadTaskRecord record;
  auto task_id = f.required_string("task_id");
  if (!task_id) return fail(std::move(task_id).error());
  auto item_id = f.required_string("item_id");
  if (!item_id) return fail(std::move(item_id).error());
  auto status = f.required_string("status");
  if (!status) return fail(std::move(status).error());
  auto downloaded = f.required_unsigned<std::uint64_t>("downloaded_bytes");
  if (!downloaded) return fail(std::move(downloaded).error());
  auto total = f.required_unsigned<std::uint64_t>("total_bytes");
  if (!total) return fail(std::move(total).error());
  auto error = f.optional_string("error");
  if (!error) return fail(std::move(error).error());
  auto updated = f.required_unsigned<std::uint64_t>("updated_at_epoch");
  if (!updated) return fail(std::move(updated).error());
  return DownloadTaskRecord{std::move(*task_id),
                            std::move(*item_id),
                            std::move(*status),
                            *downloaded,
                            *total,
                            std::move(*error),
                            *updated};
}

Result<std::string> installed_paths_to_column(const std::vector<std::filesystem::path>& paths) {
  ordered_json out = ordered_json::array();
  for (const auto& path : paths) {
    auto text = strict_path_text(path);
    if (!text) return fail(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return dump_column(out);
}

Result<std::string> backup_entries_to_column(const std::vector<BackupEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : entries) {
    auto original = strict_path_text(entry.original_path);
    if (!original) return fail(std::move(original).error());
    auto backup = strict_path_text(entry.backup_path);
    if (!backup) return fail(std::move(backup).error());
    ordered_json object = ordered_json::object();
    object["original_path"] = std::move(*original);
    object["backup_path"] = std::move(*backup);
    object["foreign"] = entry.foreign;
    out.push_back(std::move(object));
  }
  return dump_column(out);
}

Result<std::vector<std::filesystem::path>> installed_paths_from_column(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(std::move(value).error());
  return read_path_list(*value, "installed_paths");
}

Result<std::vector<BackupEntry>> backup_entries_from_column(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(std::move(value).error());
  return read_entry_list(*value, "backup_entries");
}

}  // namespace qelmar
