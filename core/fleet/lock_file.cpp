/*
 * Reads and writes the JSON record of the packages put in place. read_lock_file takes the file
 * through read_text and parse_lock_file, while write_lock_file goes from lock_file_text to a
 * temporary file and a rename. Both directions order entries by id, so the same set of entries
 * gives the same text, and write_lock_file relies on this to tell whether anything changed.
 */
#include "core/fleet/lock_file.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLockVersion = 1;
// Compared with the size on disk before the content is read; a file of exactly 16 MiB still
// passes.
constexpr std::uintmax_t kMaxLockBytes = 16 * 1024 * 1024;

Result<LockEntry> read_entry(const nlohmann::json& value, std::size_t index) {
  QELMAR_LET(fields, JsonFields::of(value, "items[" + std::to_string(index) + "]"));
  LockEntry entry;
  QELMAR_TRY(entry.id, fields.required_string("id"));
  QELMAR_TRY(entry.version, fields.required_string("version"));
  QELMAR_TRY(entry.sha256, fields.required_string("sha256"));
  QELMAR_TRY(entry.size, fields.required_unsigned<std::uint64_t>("size"));
  QELMAR_TRY(entry.catalog_role, fields.string_or("catalog_role", ""));
  QELMAR_TRY(entry.catalog_version, fields.optional_unsigned<std::uint64_t>("catalog_version"));
  return entry;
}

Result<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(CoreError::io(ec, path.string() + ": " + ec.message()));
  if (size > kMaxLockBytes) return fail(CoreError::invalid_catalog(path.string() + ": too large"));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators work on the stream buffer and leave the stream's flags alone, so it is a failed
  // open that ends here instead of passing for an empty file.
  if (!in && !in.eof()) {
    return fail(CoreError::io(std::make_error_code(std::errc::io_error), path.string()));
  }
  return text;
}

}  // namespace

const LockEntry* LockFile::find(std::string_view id) const {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const LockEntry& entry) { return entry.id == id; });
  return it == items.end() ? nullptr : &*it;
}

std::string locked_version_gone_text(const LockEntry& entry) {
  std::string digest = entry.sha256.substr(0, 12);
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return entry.id + "：目录已不再提供锁定的版本 " + entry.version + "（SHA-256 " + digest + "…）";
}

fs::path lock_path_for(const fs::path& desired_state_file) {
  // A bare file name has an empty parent_path, which makes the result relative to the current
  // directory.
  return desired_state_file.parent_path() / "qelmar.lock.json";
}

Result<LockFile> parse_lock_file(std::string_view text) {
  QELMAR_LET(root, parse_strict_json(text));
  QELMAR_LET(fields, JsonFields::of(root));
  const nlohmann::json* items = fields.find("items");
  if (items == nullptr || !items->is_array()) {
    return fail(CoreError::invalid_catalog("lock file: items: expected an array"));
  }
  LockFile lock;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < items->size(); ++i) {
    QELMAR_LET(entry, read_entry((*items)[i], i));
    if (!seen.insert(entry.id).second) {
      return fail(CoreError::invalid_catalog("lock file: items[" + std::to_string(i) + "] (" +
                                             entry.id + "): duplicate id"));
    }
    lock.items.push_back(std::move(entry));
  }
  // The ids are unique by now, so the order is fully determined and files that differ only in
  // entry order give equal LockFiles.
  std::sort(lock.items.begin(), lock.items.end(),
            [](const LockEntry& a, const LockEntry& b) { return a.id < b.id; });
  return lock;
}

// Sorts pointers, which leaves the const lock as it is and copies no entry. ordered_json keeps
// keys in insertion order, so the assignments below set their order in the file.
std::string lock_file_text(const LockFile& lock) {
  auto items = nlohmann::ordered_json::array();
  std::vector<const LockEntry*> sorted;
  for (const auto& entry : lock.items) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const LockEntry* a, const LockEntry* b) { return a->id < b->id; });
  for (const LockEntry* entry : sorted) {
    nlohmann::ordered_json value;
    value["id"] = entry->id;
    value["version"] = entry->version;
    value["sha256"] = entry->sha256;
    value["size"] = entry->size;
    value["catalog_role"] = entry->catalog_role;
    value["catalog_version"] = entry->catalog_version
                                   ? nlohmann::ordered_json(*entry->catalog_version)
                                   : nlohmann::ordered_json(nullptr);
    items.push_back(std::move(value));
  }
  nlohmann::ordered_json root;
  root["lock_version"] = kLockVersion;
  root["items"] = std::move(items);
  // Text outside ASCII is written as it is, and bytes that are not valid UTF-8 are replaced, where
  // the default handler would throw.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<std::optional<LockFile>> read_lock_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<LockFile>();
  QELMAR_LET(text, read_text(path));
  // Held in a variable instead of going through QELMAR_LET so that the error can be given the
  // file's name while keeping its kind.
  auto lock = parse_lock_file(text);
  if (!lock) {
    return fail(
        CoreError(lock.error().kind(), path.filename().string() + ": " + lock.error().to_string()));
  }
  return std::optional<LockFile>(std::move(*lock));
}

Result<bool> write_lock_file(const fs::path& path, const LockFile& lock) {
  const std::string text = lock_file_text(lock);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto current = read_text(path);
    // An existing file that can't be read counts as different and goes on to the write.
    if (current && *current == text) return false;
  }
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered bytes must be handed to the system before the check, or a full disk could go
    // unnoticed until the stream closes.
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return fail(CoreError::io(std::make_error_code(std::errc::io_error), temporary.string()));
    }
  }
  // The stream was closed at the end of the scope above, and the old file keeps its content until
  // this step replaces it.
  fs::rename(temporary, path, ec);
  if (ec) {
    // A separate code keeps the rename's failure in ec for the message below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(CoreError::io(ec, path.string() + ": " + ec.message()));
  }
  return true;
}

}  // namespace qelmar
