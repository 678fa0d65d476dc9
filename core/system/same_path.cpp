#include "core/system/same_path.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

// The normal form without the empty last element that a trailing separator leaves.
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return normal_form(a) == normal_form(b); }

}  // namespace qelmar
