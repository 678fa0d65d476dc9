#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata) and their
// precedence order, where build metadata does not count.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // kept for display only

  // Parses exactly one version ("1.2.3-rc.1+build.5"). Failure: InvalidIdentifier whose detail
  // says what is wrong.
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: numbers, then a release above any of its pre-releases, then the pre-release
// identifiers one by one (numeric below alphanumeric, numbers by value, text by ASCII order,
// a shorter list below a longer one that it begins). Build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool operator<(const SemVer& a, const SemVer& b) { return std::is_lt(compare(a, b)); }
inline bool operator>(const SemVer& a, const SemVer& b) { return std::is_gt(compare(a, b)); }
inline bool same_precedence(const SemVer& a, const SemVer& b) { return std::is_eq(compare(a, b)); }

}  // namespace qelmar
