#pragma once
// Where a package address names a local file, and where a download keeps its partial file.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qelmar {

// The local file that `url` names, or nothing when it is a network address:
// the text itself when it names an existing regular file (links followed); otherwise, for a
// "file://" URL whose host is empty or "localhost", its percent-decoded path, existing or not.
// A file URL that decodes to a NUL byte names no local file.
std::optional<std::filesystem::path> local_source(std::string_view url);

// The destination's full name with ".part" appended ("a.zip" -> "a.zip.part").
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace qelmar
