#pragma once
// Swapping two paths in one atomic step, where the file system offers it.

#include <filesystem>
#include <system_error>

namespace qelmar {

// Atomically exchanges what `a` and `b` name (both must exist, on one volume). Fails with the
// operating system's error; `exchange_unsupported` tells apart a file system or kernel without
// the operation, after which nothing has changed.
std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
bool exchange_unsupported(const std::error_code& code) noexcept;

}  // namespace qelmar
