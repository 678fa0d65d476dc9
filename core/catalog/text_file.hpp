#pragma once
// Whole-file reads and writes with the operating system's errors as Io.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/trust/minisign.hpp"

namespace qelmar {

// The whole file as text; Io when it cannot be read, is not a regular file (a FIFO or a device
// is refused without reading from it), holds more than `max_bytes` or is not valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The same, feeding the bytes read to `prehash` as they come (the text's prehash is ready with
// the text, without a second pass over it); on a large file the hash runs on a second thread
// beside the read.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   MinisignHasher& prehash);

// Creates or truncates `path` and writes `bytes` to it, flushed to the disk; Io on failure.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qelmar
