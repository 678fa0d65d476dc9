/*
 * Parses, prints and ranks semantic versions. SemVer::parse cuts off the build metadata, then the
 * pre-release, and reads the three numbers from what is left, stopping at the first error. compare
 * relies on what parse guarantees, namely non-empty identifiers and no leading zeros in numeric
 * ones, so a SemVer filled in by hand must keep those rules too.
 */
#include "core/update/semver.hpp"

#include <algorithm>
#include <limits>

namespace qelmar {
namespace {

// Returns the unexpected half of a Result without a value type, so the same helper can fail a
// number, a list of identifiers or a whole SemVer.
tl::unexpected<CoreError> invalid_version(std::string detail) {
  return fail(CoreError::invalid_identifier(std::move(detail)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for empty text as well, so the parsers test for emptiness before they call it.
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return invalid_version("empty " + std::string(what) + " version number");
  if (!all_digits(text)) {
    return invalid_version("invalid character in " + std::string(what) + " version number");
  }
  if (text.size() > 1 && text.front() == '0') {
    return invalid_version("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying to avoid wrapping. After 1844674407370955161 a final 5 gives the
    // largest 64-bit value, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return invalid_version("value of " + std::string(what) + " version number exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits dot-separated identifiers; each must be non-empty and of [0-9A-Za-z-].
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // Also catches empty text and a trailing dot: for "a." the second round starts with nothing
    // left.
    if (part.empty()) return invalid_version("empty identifier segment in " + std::string(what));
    if (!std::ranges::all_of(part, is_identifier_char)) {
      return invalid_version("unexpected character in " + std::string(what));
    }
    // Only purely numeric identifiers are held to this: "0" and "01a" pass, "01" does not. Build
    // metadata is parsed with the flag off, so "+01" is fine.
    if (numeric_without_leading_zero && part.size() > 1 && part.front() == '0' &&
        all_digits(part)) {
      return invalid_version("invalid leading zero in " + std::string(what) + " identifier");
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return invalid_version("empty string, expected a semver version");
  SemVer version;
  std::string_view rest = text;
  // The build part has to go first because it may contain '-': in "1.2.3+a-b" a search for the
  // dash would otherwise find a pre-release. A second '+' fails as an invalid identifier
  // character.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    QELMAR_CHECK(build);
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    QELMAR_TRY(version.pre_release, parse_identifiers(rest.substr(dash + 1), "pre-release", true));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    // The error names the number after the missing dot: "1" fails on minor, "1.2" on patch.
    if (i < 2 && dot == std::string_view::npos) {
      return invalid_version("unexpected end of input while parsing " + std::string(names[i + 1]) +
                             " version number");
    }
    if (i == 2 && dot != std::string_view::npos) {
      return invalid_version("unexpected character '.' after patch version number");
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    QELMAR_CHECK(number);
    *fields[i] = *number;
    if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Joins the identifiers with the dots that parse removed, so a parsed version prints as it was
  // written.
  for (std::size_t i = 0; i < pre_release.size(); ++i) {
    text += (i == 0 ? "-" : ".") + pre_release[i];
  }
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; std::is_neq(order)) return order;
  if (auto order = a.minor <=> b.minor; std::is_neq(order)) return order;
  if (auto order = a.patch <=> b.patch; std::is_neq(order)) return order;
  // false orders below true, so the side without a pre-release is the greater one; two releases
  // compare equal here.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    // Numeric identifiers stay text, so they may exceed 64 bits without overflow. 11 beats 2 by
    // length, and 12 beats 11 by character order at equal length.
    if (x_numeric && y_numeric) {
      // No leading zeros, so the longer number is the larger one.
      if (auto order = x.size() <=> y.size(); std::is_neq(order)) return order;
      if (auto order = x.compare(y) <=> 0; std::is_neq(order)) return order;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = x.compare(y) <=> 0; std::is_neq(order)) {
      return order;
    }
  }
  // Reached when all shared identifiers are equal: "alpha" has one and "alpha.1" two, so "alpha"
  // is less.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace qelmar
