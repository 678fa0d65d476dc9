#pragma once
// Whether the volumes that an extraction fills have room for it, judged before the first byte
// is written.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// The display text of a shortage begins with this.
inline constexpr std::string_view kNotEnoughDiskSpace = "not enough disk space: ";

// The room `bytes` of content in `files` files takes on a volume, with a margin: a block of
// 4 KiB per file for rounding and metadata, plus 1/32 of the content or at least 1 MiB for
// folders and whatever else writes to the volume meanwhile. Saturates instead of wrapping.
std::uint64_t room_needed(std::uint64_t bytes, std::uint64_t files) noexcept;

// Succeeds when the volume of every folder (a folder that does not exist yet is measured at
// its nearest existing ancestor) has at least `needed` bytes available to this process; each
// volume is counted once. Otherwise CoreError::io with the code no_space_on_device and the text
// "not enough disk space: " {needed} " needed, " {free} " free at " {folder}, both sizes in a
// readable unit and in bytes.
Result<void> ensure_free_space(const std::vector<std::filesystem::path>& folders,
                               std::uint64_t needed);

// "1.5 GiB (1610612736 bytes)"
std::string readable_size(std::uint64_t bytes);

}  // namespace qelmar
