#pragma once
// Joins an untrusted relative name (an archive entry) to a base folder, or refuses it.

#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// The path of `name` inside `base`, normalised ("a/./b//c" -> base/a/b/c; "" -> base).
// Pure path logic: touches no file. Refusals are CoreError::security_violation whose detail ends
// with `name` unchanged, checked in this order: an absolute name ("absolute path is not
// allowed: "), a NUL or backslash ("ambiguous path is not allowed: "), a ".." component
// anywhere ("path traversal is not allowed: "), a result outside base ("path escapes base
// directory: ").
Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view name);

}  // namespace qelmar
