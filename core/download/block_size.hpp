#pragma once
// The size of the blocks in which downloads, copies and hashing move data.

#include <cstddef>

namespace qelmar {

inline constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace qelmar
