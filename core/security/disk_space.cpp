/*
 * Measures the room left on the volumes behind a list of folders and compares it with an estimate
 * worked out by room_needed. ensure_free_space maps each folder to an existing one, uses its
 * device number to skip volumes already measured, then asks statvfs. The figures are a snapshot:
 * nothing is reserved, so a later write can still run out of space.
 */
#include "core/security/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace qelmar {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kLeastReserve = std::uint64_t{1} << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against kMax - b before adding, because an unsigned sum would wrap to a small number and
// make a huge request look as if it fits.
std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }

// The folder itself or its nearest ancestor that exists.
fs::path existing_folder(fs::path folder) {
  // A path whose existence cannot be determined counts as missing, so the search climbs on. A
  // relative "out" that does not exist climbs to the empty path, which is answered as ".".
  std::error_code ec;
  while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

CoreError system_error_at(const fs::path& path) {
  // Takes errno first, before building the message can change it.
  const std::error_code code(errno, std::generic_category());
  return CoreError::io(code,
                       "cannot measure the free space at " + path.string() + ": " + code.message());
}

}  // namespace

std::uint64_t room_needed(std::uint64_t bytes, std::uint64_t files) noexcept {
  const std::uint64_t rounding = files > kMax / kBlock ? kMax : files * kBlock;
  const std::uint64_t reserve = bytes / 32 > kLeastReserve ? bytes / 32 : kLeastReserve;
  // For 64 MiB in 2 files: 67108864 + 8192 + 2097152 (1/32 of the content) = 69214208.
  return add(add(bytes, rounding), reserve);
}

std::string readable_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::string text;
  if (bytes < 1024) {
    text = std::to_string(bytes) + " bytes";
  } else {
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so the index stays inside kUnits.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
      value /= 1024;
      ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    text = std::string(buffer) + " (" + std::to_string(bytes) + " bytes)";
  }
  return text;
}

Result<void> ensure_free_space(const std::vector<fs::path>& folders, std::uint64_t needed) {
  std::vector<dev_t> measured;
  for (const auto& folder : folders) {
    const fs::path existing = existing_folder(folder);
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0) return fail(system_error_at(existing));
    bool seen = false;
    for (dev_t device : measured) seen = seen || device == info.st_dev;
    if (seen) continue;
    measured.push_back(info.st_dev);
    struct statvfs volume {};
    if (::statvfs(existing.c_str(), &volume) != 0) return fail(system_error_at(existing));
    const std::uint64_t block = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    const std::uint64_t blocks = volume.f_bavail;
    // The zero test guards the division; a product too large for 64 bits becomes kMax.
    const std::uint64_t available = blocks != 0 && block > kMax / blocks ? kMax : blocks * block;
    if (available < needed) {
      return fail(CoreError::io(std::make_error_code(std::errc::no_space_on_device),
                                std::string(kNotEnoughDiskSpace) + readable_size(needed) +
                                    " needed, " + readable_size(available) + " free at " +
                                    folder.string()));
    }
  }
  return {};
}

}  // namespace qelmar
