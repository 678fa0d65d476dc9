#pragma once
// Whole-file reads and writes with the operating system's errors as Io.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// The whole file as text; Io when it cannot be read or is not valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it, flushed to the disk; Io on failure.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qelmar
