/*
 * Swaps two paths with Apple's renamex_np and RENAME_SWAP, turning errno into the same kind of
 * error as on Linux.
 */
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "core/system/exchange.hpp"

namespace qelmar {

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0)
    return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace qelmar
