/*
 * Finds the folder of an extracted package that holds the content to install: a "payload" folder
 * first, then a lone top-level folder, then the extraction folder itself.
 */
#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"

namespace qelmar {

namespace fs = std::filesystem;

Result<fs::path> Installer::resolve_payload_dir(const fs::path& extraction_dir) {
  std::error_code ec;
  const fs::path payload = extraction_dir / "payload";
  // A missing or unreadable "payload" is no error here; the search goes on and ec is overwritten.
  if (fs::is_directory(fs::status(payload, ec))) return payload;

  fs::directory_iterator it(extraction_dir, ec);
  if (ec) return fail(io_error_at(ec, extraction_dir));
  if (it == fs::directory_iterator())
    return fail(CoreError::install_failed("package payload is empty"));
  const fs::path first = it->path();
  // One step further tells a single entry from several.
  it.increment(ec);
  if (ec) return fail(io_error_at(ec, extraction_dir));
  // A single top-level folder (symbolic links followed) is unwrapped.
  if (it == fs::directory_iterator() && fs::is_directory(fs::status(first, ec))) return first;
  return extraction_dir;
}

Result<fs::path> Installer::resolve_non_empty_payload_dir(const fs::path& extraction_dir) {
  auto content = resolve_payload_dir(extraction_dir);
  if (!content) return content;
  std::error_code ec;
  // Needed besides the check above, because a "payload" or unwrapped folder can itself be empty.
  fs::directory_iterator it(*content, ec);
  if (ec) return fail(io_error_at(ec, *content));
  if (it == fs::directory_iterator())
    return fail(CoreError::install_failed("package payload is empty"));
  return content;
}

}  // namespace qelmar
