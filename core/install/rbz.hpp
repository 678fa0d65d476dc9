#pragma once
// SketchUp extensions (.rbz): every top-level entry of the package becomes its own entry in the
// Plugins folder, each with its own backup and all of them rolled back together on failure.

#include <filesystem>

#include "core/install/installer.hpp"

namespace qelmar {

// Called by Installer::install after the package checks, the writability probe and the choice
// of the staging names. The receipt's target path is the Plugins folder itself.
Result<InstallReceipt> install_rbz_staged(const InstallRequest& request,
                                          const std::filesystem::path& staging_dir,
                                          const std::filesystem::path& extraction_dir, Stamp stamp);

}  // namespace qelmar
