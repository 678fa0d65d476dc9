#pragma once
// Catalog items with real package archives for the installer tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/install/installer.hpp"
#include "core/install/tests/zip_builder.hpp"

namespace qelmar::test {

// A valid direct item of the given kind, format and host; the package fields are filled by
// attach_package.
CatalogItem make_item(std::string id, PackageKind kind, PackageFormat format, PluginHost host,
                      std::string install_name);

// Writes `entries` as a ZIP archive to `archive` and sets the item's size and digest from it.
void attach_package(CatalogItem& item, const std::filesystem::path& archive,
                    const std::vector<ZipEntry>& entries);

// Names directly inside `folder`, sorted; empty when it cannot be listed.
std::vector<std::string> list_names(const std::filesystem::path& folder);

// Every regular file below `folder` as "relative/path=content", sorted.
std::vector<std::string> tree(const std::filesystem::path& folder);

// For a forked child of the crash tests: the process kills itself with SIGKILL when it reaches
// the `step`-th install step (counted from 1; 0 or less sets no hook).
void kill_at_install_step(int step);

// Runs `work` in a forked child for the crash tests: the child kills itself at install step
// `kill_at` (> 0), or is killed after `delay` (> 0). True when it ended on its own; `work` must
// then have succeeded (an EXPECT failure naming `what` otherwise).
bool run_in_killable_child(int kill_at, std::chrono::microseconds delay,
                           const std::function<bool()>& work, const std::string& what);

}  // namespace qelmar::test
