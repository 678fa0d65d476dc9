/*
 * Swaps two paths with a single renamex_np call and classifies its errors.
 */
#include <stdio.h>

#include <cerrno>

#include "core/install/exchange.hpp"

namespace qelmar {

std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) return {errno, std::generic_category()};
  return {};
}

bool exchange_unsupported(const std::error_code& code) noexcept {
  // Any other code, such as a missing path, counts as a genuine failure.
  return code == std::errc::invalid_argument || code == std::errc::function_not_supported ||
         code == std::errc::operation_not_supported;
}

}  // namespace qelmar
