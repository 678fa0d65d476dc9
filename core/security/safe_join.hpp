#pragma once
// Joins an untrusted relative name (an archive entry) to a base folder, or refuses it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// The path of `name` inside `base`, normalised ("a/./b//c" -> base/a/b/c; "" -> base).
// Pure path logic: touches no file. Refusals are CoreError::security_violation whose detail ends
// with `name` unchanged, checked in this order: an absolute name ("absolute path is not
// allowed: "), a NUL or backslash ("ambiguous path is not allowed: "), a ".." component
// anywhere ("path traversal is not allowed: "), a result outside base ("path escapes base
// directory: ").
Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view name);

// The first of safe_join's name rules that `name` breaks, in the order it checks them; callers
// that word their own refusals (the update archive) judge names by the same rules.
enum class EntryNameFault { None, Absolute, Ambiguous, Traversal };
EntryNameFault entry_name_fault(std::string_view name);

// The components of `name` that name something: empty ones and "." dropped. Meant for a name
// whose fault is None.
std::vector<std::string> entry_name_parts(std::string_view name);

}  // namespace qelmar
