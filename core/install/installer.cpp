// The single entry point: package checks, host-year compatibility, and the choice of route.

#include "core/install/installer.hpp"

#include <string>

#include "core/download/sha256.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/photoshop_pkg.hpp"
#include "core/install/rbz.hpp"
#include "core/install/removal.hpp"
#include "core/model/host_table.hpp"
#include "core/model/identifier.hpp"
#include "core/security/safe_join.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

// The checks run from cheap to costly, so a truncated download is refused by its size before the
// whole file is hashed. Only the hashing looks at `stop`.
Result<void> verify_package(const CatalogItem& item, const fs::path& package,
                            const std::stop_token& stop) {
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted. A status error is
  // not told apart from a missing file: both end as not_found.
  if (!fs::is_regular_file(fs::status(package, ec)))
    return fail(CoreError::not_found("package archive does not exist: " + path_text(package)));
  const std::uintmax_t size = fs::file_size(package, ec);
  // On failure file_size returns the largest uintmax_t, so `ec` has to be looked at before the
  // size is compared, or the caller would be told of a mismatch.
  if (ec) return fail(io_error_at(ec, package));
  if (size != item.size_bytes)
    return fail(CoreError::verification_failed("package size mismatch: expected " +
                                               std::to_string(item.size_bytes) + ", got " +
                                               std::to_string(size)));
  QELMAR_LET(digest, sha256_file(package, stop));
  if (!same_digest(digest, item.sha256))
    return fail(CoreError::verification_failed("package SHA-256 mismatch: expected " + item.sha256 +
                                               ", got " + digest));
  return {};
}

// The year of the host installation the install was given for the item's host.
std::optional<std::uint16_t> requested_year(const InstallRequest& request) {
  if (!request.host_year || request.host_year->host != request.item.host) return std::nullopt;
  return request.host_year->year;
}

Result<void> check_compatibility(const InstallRequest& request) {
  const CatalogItem& item = request.item;
  if (item.kind != PackageKind::Plugin) return {};
  const HostFacts& host = host_facts(item.host);
  const std::optional<std::uint16_t> year = requested_year(request);
  // A year given for another host counts as no year at all, so it also ends here.
  if (!year)
    return fail(host.incompatible(std::string("a ") + host.name +
                                  " year is required for plugin installation"));
  const auto [min, max] = item.years.of(item.host);
  // The higher of the item's minimum and the host's floor applies, and both ends of the range are
  // inclusive. With a floor of 2018 and an item range of 2016 to 2022, 2018 and 2022 pass while
  // 2017 and 2023 are refused; without a maximum, only the lower bound counts.
  const std::uint16_t minimum = min && *min > host.floor_year ? *min : host.floor_year;
  if (*year < minimum || (max && *year > *max))
    return fail(host.incompatible("item '" + item.id + "' is not compatible with " + host.name +
                                  " " + std::to_string(*year)));
  return {};
}

}  // namespace

InstallReceipt receipt_for(const CatalogItem& item, std::filesystem::path target_path,
                           std::vector<std::filesystem::path> installed_paths,
                           std::vector<BackupEntry> backups) {
  InstallReceipt receipt;
  receipt.item_id = item.id;
  receipt.kind = item.kind;
  receipt.version = item.version;
  receipt.target_path = std::move(target_path);
  receipt.installed_paths = std::move(installed_paths);
  receipt.backup_entries = std::move(backups);
  if (!receipt.backup_entries.empty())
    receipt.backup_path = receipt.backup_entries.front().backup_path;
  // The time is read during this call, so a route should build its receipt after its work is done.
  receipt.installed_at_epoch = epoch_seconds();
  return receipt;
}

Result<InstallReceipt> Installer::install(const InstallRequest& request) {
  const CatalogItem& item = request.item;
  QELMAR_CHECK(item.validate());
  QELMAR_CHECK(validate_identifier(item.install_name));
  QELMAR_CHECK(verify_package(item, request.package_path, request.stop));
  QELMAR_CHECK(check_compatibility(request));

  // This route leaves before the target folder is probed and before a stamp or staging path
  // exists, so the clean-up at the end does not concern it.
  if (installs_through_system_installer(item)) return install_macos_photoshop_pkg(request);

  // Probing creates the folder if need be, so it waits until the package and year have passed: a
  // refused install leaves no new folder behind.
  QELMAR_CHECK(ensure_target_writable(request.target_dir));

  // One stamp serves the staging name and the route, which ties the names made from it to the same
  // install.
  const Stamp stamp = unique_stamp();
  // Staging inside the target folder lets the content be put in place by rename, which cannot
  // cross file systems.
  const fs::path staging_dir =
      request.target_dir / (work_name(kStagingWork, item.id) + "-" + stamp_text(stamp));
  const fs::path extraction_dir = staging_dir / "payload";

  // The lambda catches the early returns of the QELMAR_ macros. Without it, a failed safe_join
  // would leave install() directly and skip the staging clean-up below.
  Result<InstallReceipt> routed = [&]() -> Result<InstallReceipt> {
    if (item.format == PackageFormat::RbzPlugin)
      return install_rbz_staged(request, staging_dir, extraction_dir, stamp);
    QELMAR_LET(target_path, safe_join(request.target_dir, item.install_name));
    std::optional<fs::path> legacy_target;
    // A legacy name equal to the current one would point at the new target itself, so it is not
    // treated as a second path.
    if (item.legacy_install_name && *item.legacy_install_name != item.install_name) {
      QELMAR_TRY(legacy_target, safe_join(request.target_dir, *item.legacy_install_name));
    }
    return install_staged(request, staging_dir, extraction_dir, target_path, legacy_target, stamp);
  }();
  // The result of the removal is ignored so that the caller sees the route's own error; a staging
  // folder that was never made is no error.
  if (!routed) (void)remove_path(staging_dir);
  return routed;
}

}  // namespace qelmar
