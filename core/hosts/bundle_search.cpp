/*
 * Looks through the file system for application bundles. The type checks feed find_app_bundle,
 * which tries the given path first, then its entries in listing order, going one folder deeper
 * where an entry has no extension. Nothing is cached, so each call reflects the disk at that
 * moment.
 */
#include "core/hosts/bundle_search.hpp"

namespace qelmar::hosts {
namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  // A failed status lookup gives a type that is not a directory, so it reads as false instead of
  // throwing.
  return fs::is_directory(fs::status(path, ec));
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool is_bundle(const fs::path& path) {
  return without_trailing_separator(path).extension() == ".app" && is_folder(path);
}

Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // increment() leaves the iterator at its end and reports through ec when reading fails.
  if (ec) return fail(CoreError::io(ec));
  return entries;
}

namespace {

bool is_named_bundle(const fs::path& path, std::string_view needle) {
  return is_bundle(path) && lower_file_name(path).find(needle) != std::string::npos;
}

}  // namespace

Result<std::optional<fs::path>> find_app_bundle(const fs::path& given, std::string_view needle) {
  const fs::path path = without_trailing_separator(given);
  // A bundle given directly is accepted whatever its name; the needle filters just those found
  // below a folder.
  if (is_bundle(path)) return path;
  if (!is_folder(path)) return std::nullopt;

  auto entries = list_folder(path);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    if (is_named_bundle(entry, needle)) return entry;
    // "Editor 2024" is opened, but "Tools 1.2" is not, because ".2" counts as its extension.
    if (!is_folder(entry) || !entry.extension().empty()) continue;
    auto children = list_folder(entry);
    if (!children) return fail(std::move(children.error()));
    for (const auto& child : *children) {
      if (is_named_bundle(child, needle)) return child;
    }
  }
  return std::nullopt;
}

}  // namespace qelmar::hosts
