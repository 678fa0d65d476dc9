/*
 * Swaps two paths with renameat2 and RENAME_EXCHANGE; AT_FDCWD resolves relative paths against the
 * current folder, and errno becomes the error.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "core/system/exchange.hpp"

namespace qelmar {

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace qelmar
