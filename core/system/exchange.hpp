#pragma once
// Swapping two paths in one atomic step, where the file system offers it.

#include <filesystem>

#include "core/error/error.hpp"

namespace qelmar {

// Atomically exchanges what `a` and `b` name (both must exist, on one volume). Fails with Io and
// the operating system's error; `exchange_unsupported` tells apart a file system or kernel
// without the operation, after which nothing has changed.
Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
bool exchange_unsupported(const CoreError& error) noexcept;

}  // namespace qelmar
