/*
 * Decides whether an unpacked app may take the place of the installed one, stopping at the first
 * rule it breaks with a text that names it. The folder layout is tested before read_bundle_info
 * opens the property list, and the identifier and version come before the executable. File types
 * are read without following a final link, so a link does not pass for a folder or a program.
 */
#include "desktop/updater/bundle_check.hpp"

#include <system_error>

#include "desktop/updater/bundle_info.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

// The status of `path` itself (a link is not followed); none on any failure.
fs::file_status own_status(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  // A failed query counts as a missing path, so the callers refuse it without an error branch of
  // their own.
  return ec ? fs::file_status(fs::file_type::not_found) : status;
}

bool is_real_folder(const fs::path& path) { return fs::is_directory(own_status(path)); }

}  // namespace

TextResult<void> check_new_bundle(const fs::path& unpacked, const fs::path& installed,
                                  const BundleExpectations& expected) {
  const std::string name = installed.filename().string();
  if (unpacked.filename() != installed.filename() || !is_real_folder(unpacked)) {
    return text_error("the update archive does not hold the app folder " + name);
  }
  // Contents is tested by itself because a status query follows links in the middle of a path: a
  // linked Contents would go unnoticed when testing Contents/MacOS alone.
  if (!is_real_folder(unpacked / "Contents") || !is_real_folder(unpacked / "Contents/MacOS")) {
    return text_error("the new app has no Contents/MacOS folder");
  }
  auto info = read_bundle_info(unpacked);
  if (!info) return text_error("the new app is not valid: " + info.error());

  if (info->identifier != bundle_identifier) {
    return text_error("the new app is another application: " + info->identifier);
  }
  auto version = SemVer::parse(info->version);
  if (!version) {
    return text_error("the new app's version is not valid: " + info->version);
  }
  if (!same_precedence(*version, expected.version)) {
    return text_error("the new app's version " + info->version + " is not the announced version " +
                      expected.version.to_string());
  }
  // With 2.1.0 running, 2.1.1 passes and 2.0.9 fails; with allow_downgrade 2.0.9 passes too, while
  // 2.1.0 is refused either way.
  const bool acceptable = expected.allow_downgrade ? !same_precedence(*version, expected.running)
                                                   : *version > expected.running;
  if (!acceptable) {
    return text_error("the new app's version " + info->version +
                      " is not newer than the running version " + expected.running.to_string());
  }

  const std::string& executable = info->executable;
  // The name must be a single path component: a leading slash would replace the whole path when
  // joined below, and a NUL would cut it short in system calls.
  if (executable.empty() || executable == "." || executable == ".." ||
      executable.find('/') != std::string::npos || executable.find('\0') != std::string::npos) {
    return text_error("the new app names an invalid executable: " + executable);
  }
  const fs::path program = unpacked / "Contents/MacOS" / executable;
  const auto status = own_status(program);
  if (!fs::is_regular_file(status) ||
      (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return text_error("the new app has no executable Contents/MacOS/" + executable);
  }
  return {};
}

}  // namespace qelmar::desktop::updater
