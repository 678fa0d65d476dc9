/*
 * Checks an entry name as text, then appends its components to the base one by one.
 * entry_name_fault and entry_name_parts split at '/' in the same way, so the parts that are joined
 * are those that were judged. The final prefix check compares components, not characters, and
 * symbolic links are not resolved.
 */
#include "core/security/safe_join.hpp"

#include <string>
#include <vector>

namespace qelmar {
namespace {

// The components of `path` that name something: no empty ones (from repeated or trailing
// slashes) and no "." after the first.
std::vector<std::filesystem::path> named_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    // A leading "." stays, so a base of "." is still a prefix of "./a".
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  const auto whole = named_components(path);
  const auto head = named_components(prefix);
  if (head.size() > whole.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    // Whole components are compared, so "/base2/x" does not count as inside "/base".
    if (whole[i] != head[i]) return false;
  }
  return true;
}

}  // namespace

EntryNameFault entry_name_fault(std::string_view name) {
  if (!name.empty() && name.front() == '/') return EntryNameFault::Absolute;
  // Invalid UTF-8 decodes to replacement characters, never to NUL or a backslash, so the raw
  // bytes answer this check exactly as the decoded text would.
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return EntryNameFault::Ambiguous;
  }
  size_t start = 0;
  // "a/.." gives "a" at 0 and ".." at 2; start then becomes 5, past the size of 4, and the loop
  // ends. Using <= lets an empty last component be visited too.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // Only an exact ".." is a fault; "..." and "..a" are ordinary names.
    if (name.substr(start, end - start) == "..") return EntryNameFault::Traversal;
    start = end + 1;
  }
  return EntryNameFault::None;
}

std::vector<std::string> entry_name_parts(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view name) {
  const std::string text(name);
  switch (entry_name_fault(name)) {
    case EntryNameFault::Absolute:
      return fail(CoreError::security_violation("absolute path is not allowed: " + text));
    case EntryNameFault::Ambiguous:
      return fail(CoreError::security_violation("ambiguous path is not allowed: " + text));
    case EntryNameFault::Traversal:
      return fail(CoreError::security_violation("path traversal is not allowed: " + text));
    case EntryNameFault::None:
      break;
  }
  std::filesystem::path joined = base;
  // No part holds a slash, so /= appends; an absolute operand would replace the base instead.
  for (const auto& part : entry_name_parts(name)) joined /= std::filesystem::path(part);
  if (!starts_with_components(joined, base)) {
    return fail(CoreError::security_violation("path escapes base directory: " + text));
  }
  return joined;
}

}  // namespace qelmar
