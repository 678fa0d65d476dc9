/*
 * Checks that an install folder can be written by creating it if needed, then making and removing
 * a probe file.
 */
#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/model/identifier.hpp"
#include "core/system/clock.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

Result<void> Installer::ensure_target_writable(const fs::path& folder) {
  if (const auto ec = file_system().create_folders(folder)) return fail(map_io_error(ec, folder));

  const fs::path probe = folder / work_name("write-check", stamp_text(unique_stamp()));
  auto created = file_system().create_file(probe, true);
  // Errors name the folder rather than the short-lived probe.
  if (!created) return fail(map_io_error(created.error().code(), folder));
  // Releases the created file before its name is removed.
  created->reset();
  if (const auto ec = file_system().remove(probe)) return fail(map_io_error(ec, folder));
  return {};
}

}  // namespace qelmar
