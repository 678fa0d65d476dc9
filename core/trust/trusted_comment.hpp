#pragma once
// The trusted comment of a signed catalog or release manifest:
//   "qelmar-catalog role=<role> version=<unsigned integer> expires=<YYYY-MM-DDTHH:MM:SSZ>"
// Exactly these four words in this order, separated by single spaces.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// The largest version a signature may carry (the state database keeps it as a signed 64-bit
// integer).
inline constexpr std::uint64_t kMaxCatalogVersion = 0x7FFF'FFFF'FFFF'FFFFULL;

struct CatalogComment {
  std::string role;
  std::uint64_t version = 0;
  std::string expires;             // as written
  std::int64_t expires_epoch = 0;  // seconds since 1970-01-01 UTC

  bool operator==(const CatalogComment&) const = default;
};

// Strict: no other or repeated field, no extra blank, a role of printable ASCII without blanks,
// a version of decimal digits without a leading zero (0 itself is fine) not above
// kMaxCatalogVersion, and an expiry that is a real UTC time in the form shown (upper-case T and
// Z, no fraction, no offset). Failure: VerificationFailed naming what is wrong.
Result<CatalogComment> parse_catalog_comment(std::string_view text);

// Seconds since 1970-01-01 UTC of "YYYY-MM-DDTHH:MM:SSZ"; VerificationFailed otherwise.
Result<std::int64_t> parse_utc_time(std::string_view text);

}  // namespace qelmar
