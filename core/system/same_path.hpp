#pragma once
// When two paths name the same place, compared by their text alone (nothing is looked up on
// disk): the one rule every module uses for it.

#include <filesystem>

namespace qelmar {

// True when both paths are equal once normalized lexically: a trailing or doubled separator and
// "." make no difference, "a/../b" is "b"; case and links do.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qelmar
