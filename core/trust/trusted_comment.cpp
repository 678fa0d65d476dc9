/*
 * Turns the trusted comment of a signed document into a role, a version and an expiry.
 * parse_catalog_comment splits the text at blanks, checks the tag and the field order, strips the
 * keys and hands each value to its own checker. parse_utc_time checks the shape, then the ranges,
 * and only then counts days. Failures come back as verification errors, and no state is kept
 * between calls.
 */
#include "core/trust/trusted_comment.hpp"

#include <array>
#include <vector>

namespace qelmar {
namespace {

constexpr std::string_view kTag = "qelmar-catalog";

CoreError malformed(std::string_view why) {
  return CoreError::verification_failed("malformed trusted comment: " + std::string(why));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March so that the leap day comes last. For 1970-01-01 the year becomes
  // 1969, era 4, day_of_year 306 and day_of_era 135080, and 584388 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted by 399: January of year 0 counts
  // as year -1 and must land in era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

Result<std::uint64_t> parse_version(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
    return fail(malformed("version is not a plain decimal number"));
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return fail(malformed("version is not a plain decimal number"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. After 922337203685477580 a final 7
    // gives exactly the maximum, while an 8 lowers the bound to 922337203685477579 and is refused.
    if (value > (kMaxCatalogVersion - digit) / 10) {
      return fail(malformed("version is above 2^63 - 1"));
    }
    value = value * 10 + digit;
  }
  return value;
}

bool valid_role(std::string_view role) {
  if (role.empty()) return false;
  for (const char c : role) {
    // Bytes above 127 are refused whether char is signed or not: they are either negative, so
    // below the blank, or greater than '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

Result<std::int64_t> parse_utc_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
  bool shaped = text.size() == pattern.size();
  for (std::size_t i = 0; shaped && i < pattern.size(); ++i) {
    shaped = pattern[i] == 'd' ? is_digit(text[i]) : text[i] == pattern[i];
  }
  if (!shaped) {
    return fail(CoreError::verification_failed("not a UTC time (YYYY-MM-DDTHH:MM:SSZ): " +
                                               std::string(text)));
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The month range must be tested before days_in_month, which uses the month as an array index.
  // Second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail(CoreError::verification_failed("not a valid UTC time: " + std::string(text)));
  }
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

Result<CatalogComment> parse_catalog_comment(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const auto end = text.find(' ', start);
    // A doubled or trailing blank yields an empty word, so an otherwise good comment then has five
    // words and fails the count.
    words.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (words.size() != 4 || words[0] != kTag) {
    return fail(malformed("expected \"qelmar-catalog role=... version=... expires=...\""));
  }
  constexpr std::array<std::string_view, 3> keys{"role=", "version=", "expires="};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!words[i + 1].starts_with(keys[i])) {
      return fail(
          malformed("expected \"" + std::string(keys[i]) + "\" as field " + std::to_string(i + 1)));
    }
    // The words are views into the caller's text, so role and expires are copied into strings
    // below.
    words[i + 1].remove_prefix(keys[i].size());
  }
  CatalogComment comment;
  if (!valid_role(words[1])) return fail(malformed("empty or unprintable role"));
  comment.role = std::string(words[1]);
  QELMAR_TRY(comment.version, parse_version(words[2]));
  auto expires = parse_utc_time(words[3]);
  if (!expires) return fail(malformed(expires.error().detail()));
  comment.expires = std::string(words[3]);
  comment.expires_epoch = *expires;
  return comment;
}

}  // namespace qelmar
